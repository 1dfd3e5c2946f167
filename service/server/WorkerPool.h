// CWorkerPool is the fixed set of threads that serve the protocol server's connections.
// It has one connection slot per worker: a counting semaphore of free slots lets the
// accept loop wait until a worker is free for one more connection before it accepts, so
// no connection is ever accepted that no worker could serve, and the connections open at
// once never outnumber the workers. A worker serves one connection at a time.
//
// Between two messages a connection belongs to no worker: its socket stays in the pool's
// epoll set, edge-triggered, from its hand-over to its end (no re-arming per message),
// and each arrival of bytes is reported once, to one worker. How the workers wait is
// chosen so that a busy server does not sleep and wake once per message:
// - a worker that finished a message takes the next reported connection at once when
//   there is one (epoll_wait without waiting);
// - as many workers at most as the process has cores, and no more than connections are
//   open (one when none is), sleep in epoll_wait (m_watchers); each arrival of bytes
//   wakes one of them, the kernel's wake-up on the sender's account, and no worker calls
//   another. A lone connection thus stays with the worker that served it last: its next
//   message finds that worker in the set, or waits there for it, instead of waking
//   another worker on another core. When the last watcher wakes to more reported
//   connections than it takes, it calls one resting worker, as long as fewer workers
//   are about than the process has cores; a new connection calls one while fewer
//   workers are about than it wants watching;
// - the others rest on m_rest until called.
// The time-out thread closes the connections that stay silent between messages for
// longer than the owner's IdleWaitMs, in the order of their deadlines, and keeps watch
// every 2 ms while messages come: reported connections that nobody took for a whole tick
// (the workers about are held by long messages, and none sleeps in the set) call one
// resting worker more. It sleeps too, until the next deadline, after 100 ms with nothing
// reported and nothing taken while a worker sleeps in the set, or after 100 ms with no
// more connections open than workers about (each connection is then being served, or a
// worker returns to the set for it: one connection costs no watch at all); the worker
// that leaves the set or goes to rest, or a new connection, wakes it when more
// connections are open than workers about.
//
// Slots: each carries a state word (free, waiting, being served, being served with a
// report left to the server) and the number of the connection it holds, which changes
// with each hand-over. An event names its slot and connection number; a worker takes a
// waiting connection only by changing the word from "waiting" to "being served" (a
// compare-and-swap). A report of a connection that is being served is left to the worker
// serving it ("pending"): that worker does not let the connection wait before it read
// again, so that bytes that arrived during a message are never left unreported, no two
// threads serve one connection, a late event of an earlier connection is nobody's, and a
// worker and the time-out thread never both take it. The accept thread holds a slot
// while it adds the socket to the set; a report that comes meanwhile is made again by
// the set (a modification re-checks the socket). That modification is the accept
// thread's last use of the descriptor; it holds the slot's handOver lock across it and
// across letting the connection wait, and Finish takes that lock before it removes the
// socket from the set and has it closed, so that a connection ended at once is never
// closed (and its descriptor number reused) before that use. m_mutex guards the
// free-slot list and the count of open connections, and orders the time-out thread's
// sleeps with the wake-ups sent to it; no lock is held while a message is served or the
// owner's Release runs. The pool owns its threads and the epoll set; the jobs belong to the owner
// (IPoolConnections).
//
// The daemon's one pool lives until the process ends with _exit: Shutdown drops the idle
// workers but destroys nothing that a busy worker may still touch. Tests end their own
// pools with StopAndJoin.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace klv::service {

// What became of a connection after Serve.
enum class Served {
  kOver,  // the connection is over
  // Every byte that had arrived when the socket was last read was taken (the read got
  // fewer than it asked for, or none): wait for the next message, whose arrival the set
  // reports.
  kWait,
  // Bytes may be left unread: Serve again at once (it reports kWait when none were).
  kAgain,
};

// What a pool asks of the owner of its connections. Serve and Release run on the pool's
// threads, never two of them for the same job at once.
class IPoolConnections {
 public:
  virtual ~IPoolConnections() = default;
  // Bytes arrived on the job's socket (data, its end or an error), or may still be
  // there: serve what is there, without waiting when nothing is.
  virtual Served Serve(void *job) = 0;
  // The connection is over (Serve said so, it stayed silent for IdleWaitMs, or its
  // socket could not be watched): the pool no longer watches the socket; close it and
  // release the job.
  virtual void Release(void *job) = 0;
  // How long a connection may stay silent between two messages, in milliseconds.
  virtual int IdleWaitMs() = 0;
};

class CWorkerPool {
 public:
  CWorkerPool();
  // Only a pool that was never started or has been stopped with StopAndJoin may be
  // destroyed.
  ~CWorkerPool();
  CWorkerPool(const CWorkerPool &) = delete;
  CWorkerPool &operator=(const CWorkerPool &) = delete;

  // Starts count workers and the time-out thread serving the connections of owner. 0,
  // or -1 after logging when the set or a thread cannot be created (the workers already
  // started keep serving; the free slots stay as many as they).
  int Init(int count, IPoolConnections *owner);
  // Blocks until a worker is free for one more connection and reserves its slot.
  void WaitIdle();
  // WaitIdle without blocking: false when every slot holds a connection.
  bool TryWaitIdle();
  // Gives back a reservation that did not lead to a Dispatch (a failed accept).
  void PostIdle();
  // Hands over the connection on socket fd (job for the owner) on the reserved slot. Call
  // only after WaitIdle. Its messages are served as they arrive; a connection that
  // cannot be watched, or one handed over after Shutdown, is released at once.
  void Dispatch(int fd, void *job);
  // The owner's IdleWaitMs changed: the time-out thread, which may sleep until the next
  // deadline of the former wait, works its deadlines out again now.
  void WaitChanged();
  // The stop of the process: no more hand-overs, no message is taken up any more; the
  // idle workers end or stay resting. Busy workers are neither waited for nor stopped.
  void Shutdown();
  // Ends every worker once its message is served, and the time-out thread, and waits
  // for all of them (tests). Connections still open are released.
  void StopAndJoin();

  int Size() const { return m_numThr.load(); }
  int Created() const { return m_created.load(); }
  // Connections handed over and not yet released.
  int Busy();

 private:
  // kPending: being served, and a worker was told of bytes that arrived meanwhile and
  // left them to the one serving it.
  enum : uint64_t { kFree = 0, kWaiting = 1, kServing = 2, kPending = 3 };
  struct Slot {
    // (connection << 3) | state. The connection number changes with each hand-over.
    std::atomic<uint64_t> word{kFree};
    std::atomic<long long> idleSinceMs{0};  // when it last began to wait
    // Written before the hand-over publishes the word (release), read after taking it.
    int fd = -1;
    void *job = nullptr;
    // Orders the accept thread's last use of fd (Dispatch) before its removal and close
    // (Finish): one uncontended lock per connection's end, none per message.
    std::mutex handOver;
  };
  static constexpr int kTickMs = 2;
  static constexpr int kQuietTicks = 50;

  static void *WorkerMain(void *arg);
  static void *TimerMain(void *arg);
  void WorkerLoop();
  void TimerLoop();
  // Takes a slot reported for connection number conn for this worker; false when the
  // report is stale or left to the worker serving it.
  bool Take(Slot &s, uint32_t conn);
  // Serves the connection of a slot taken by this worker until it waits or is over.
  void ServeTaken(int index);
  // The connection of a slot taken by this thread is over: out of the set, released,
  // the slot freed.
  void Finish(int index);
  // Closes the connections silent past their deadline; milliseconds until the next
  // deadline of those still waiting (the whole wait when none waits).
  long long ExpireSilent();
  // How many workers may sleep in the set: one per open connection, at most one per
  // core, at least one.
  int WatchersWanted();
  // Whether the set holds reported sockets that nobody took yet.
  bool EventsPending();
  // No more connections open than workers about (not resting).
  bool Covered();
  void WakeWatchdog();
  bool StartThread(void *(*entry)(void *), pthread_t &thread);

  IPoolConnections *m_owner = nullptr;
  std::atomic<int> m_numThr{0};
  std::atomic<int> m_created{0};
  std::atomic<bool> m_shutdown{false};
  std::atomic<bool> m_stopping{false};
  int m_epoll = -1;
  int m_stopEvent = -1;  // an eventfd that stays readable once StopAndJoin wrote it
  int m_cores = 1;       // the cores the process may run on
  sem_t m_available;     // free slots
  std::unique_ptr<Slot[]> m_slots;
  int m_slotCount = 0;
  std::vector<pthread_t> m_threads;  // the time-out thread, then the workers

  std::atomic<int> m_watchers{0};  // workers asleep in (or entering) epoll_wait
  std::atomic<int> m_resting{0};   // workers resting on m_rest
  sem_t m_rest;
  std::atomic<uint64_t> m_progress{0};  // messages taken
  std::atomic<bool> m_watchdogAsleep{false};

  std::mutex m_mutex;
  std::condition_variable m_timerWake;
  std::vector<int> m_freeSlots;  // guarded by m_mutex
  // Connections handed over and not yet released: changed under m_mutex (the time-out
  // thread's sleeps depend on it), read without it by the workers.
  std::atomic<int> m_open{0};
};

// The daemon's protocol worker pool.
CWorkerPool &ProtocolWorkerPool();

}  // namespace klv::service

// The classic entry points of the stop, on the daemon's pool.
void threadpool_shutdown();
void threadpool_signal_handler(int sig);
