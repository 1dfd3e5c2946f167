// CWorkerPool is the fixed set of threads that serve the protocol server's connections.
// It has one connection slot per worker: a counting semaphore of free slots lets the
// accept loop wait until a worker is free for one more connection before it accepts, so
// no connection is ever accepted that no worker could serve, and the connections open at
// once never outnumber the workers. A worker serves one connection at a time.
//
// Between two messages a connection belongs to no worker: its socket waits in the pool's
// epoll set, one-shot, so that one worker only is told of its next message (a lone
// connection may stay with the worker that answered it, which then watches its socket
// and the set in one poll, and gives it back as soon as the set reports something). How
// the workers wait is chosen so that a busy server does not sleep and wake once per
// message:
// - a worker that finished a message takes the next reported connection at once when
//   there is one (epoll_wait without waiting);
// - one worker at most sleeps in epoll_wait (m_watching); the kernel wakes it when a
//   message arrives. When it wakes to more reported connections than it takes, it calls
//   one resting worker, as long as fewer workers are about than the process has cores;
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
// Slots: each carries a state word (free, waiting in the set, being put back into it,
// handed back to the thread putting it back, being served) and a turn number that
// changes each time the socket goes back into the set. An event names its slot and turn;
// a worker takes the connection only by changing the word from "waiting in that turn" to
// "being served" (a compare-and-swap). A thread that puts a socket back keeps the slot
// until it marks it waiting: an event that comes before that is left to it ("handed"),
// so that no thread touches a slot (its descriptor, its job) that another one took, a
// late event of an earlier turn is nobody's, and a worker and the time-out thread never
// both take it. m_mutex guards the free-slot list and the count of open connections, and
// orders the time-out thread's sleeps with the wake-ups sent to it; no lock is held while
// a message is served or the owner's Release runs. The pool owns its threads and the
// epoll set; the jobs belong to the owner (IPoolConnections).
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

// What a pool asks of the owner of its connections. Serve and Release run on the pool's
// threads, never two of them for the same job at once.
class IPoolConnections {
 public:
  virtual ~IPoolConnections() = default;
  // The job's socket is readable (data, its end or an error): serve what arrived. True
  // to wait for the next message; false when the connection is over.
  virtual bool Serve(void *job) = 0;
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
  // kArming: being put back into the set by the thread that holds it, which keeps it;
  // kHanded: a worker was told of its next message meanwhile and left it to that thread.
  enum : uint64_t { kFree = 0, kWaiting = 1, kServing = 2, kArming = 3, kHanded = 4 };
  struct Slot {
    // (turn << 3) | state. The turn changes each time the socket goes back into the set.
    std::atomic<uint64_t> word{kFree};
    std::atomic<long long> idleSinceMs{0};  // when it last went back into the set
    // Written before the word says "being put back" (release), read after taking it.
    int fd = -1;
    void *job = nullptr;
  };
  // What became of a connection its worker kept after a message: its next message is
  // there (serve it), it goes back into the set, or it is over (released).
  enum class Kept { kNext, kBack, kOver };
  static constexpr int kTickMs = 2;
  static constexpr long long kKeepCheckMs = 1000;
  static constexpr int kQuietTicks = 50;

  static void *WorkerMain(void *arg);
  static void *TimerMain(void *arg);
  void WorkerLoop();
  void TimerLoop();
  // Takes a slot reported in turn for this worker; false when the report is stale.
  bool Take(Slot &s, uint32_t turn);
  // After a message: when the connection is the only one open and no other worker
  // watches the set, this one keeps the connection and waits for its next message and
  // the set's reports at once, so that a lone connection's message costs no re-arming
  // and no wait in the set.
  Kept Keep(int index);
  // Puts a slot's socket back into the set for its next message (a new turn). True when
  // a worker calls it and the next message was reported meanwhile: that worker serves it
  // (the slot stays its own). The accept thread (first) gets false, the slot no longer its.
  bool Watch(int index, bool first);
  // The connection of a slot taken by this thread is over: out of the set, released,
  // the slot freed.
  void Finish(int index);
  // Closes the connections silent past their deadline; milliseconds until the next
  // deadline of those still waiting (the whole wait when none waits).
  long long ExpireSilent();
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

  std::atomic<bool> m_watching{false};  // a worker sleeps in (or enters) epoll_wait
  std::atomic<int> m_resting{0};        // workers resting on m_rest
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
