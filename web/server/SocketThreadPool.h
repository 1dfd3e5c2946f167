// CSocketThreadPool is a small TCP server: it listens on one port, runs an accept
// thread and hands every accepted connection to one of a fixed set of CSocketThread
// workers (the worker frame of WebWorker.h). A worker runs the pool's handler on its
// ThreadCon and closes the connection afterwards; a connection that finds every worker
// busy is logged, closed unanswered and counted as rejected. The daemon's log server runs
// on it.
//
// With a request rule (SetRequestRule) the accept thread is an arrival gate
// (foundation/net/ArrivalGate.h): it reads each request as it comes and hands the
// connection over only once the request is whole, so idle and slow clients never hold a
// worker. A connection waits at most idleMs for the first byte of a request and then
// arrivalMs for the rest, and is closed unanswered when either passes. The handler gets
// exactly one request and may keep the connection, which then waits at the gate for its
// next request; it may also leave its answer to be sent after a pause (ThreadCon::later),
// which the connection spends at the gate, holding no worker. Without a rule every
// connection goes to a worker as soon as it is accepted (for protocols in which the
// server speaks first).
//
// Ownership: the pool owns its workers, its gate and its listening socket; a worker owns
// its ThreadCon and the connection in it. Workers and the pool are freed only after their
// threads have finished, so the destructor waits for a running handler to return.
//
// Concurrency: a connection is handed over through the worker's busy flag (WebWorker.h).
// Only the accept thread chooses workers.
// m_csWorkers guards the worker array: the accept thread chooses a worker under it, and
// GetStat and the tear-down walk it under it;
// m_csListener orders the close of the listening socket; the two are never held
// together, nor with a worker's lock, and the gate is called with none of them.
// CSocketThread::m_StatMutex guards m_nStarted.
//
// Workers report when they become busy and idle to the gate registered with
// klv::foundation::SetSocketPoolGate (foundation/net/SocketPoolGate.h); the pool reports
// its size there.
//
// The listening address is g_ulBindIpLocal (0 = every interface).
#pragma once

#include <pthread.h>
#include <stddef.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "foundation/net/ArrivalGate.h"
#include "foundation/net/BlockingSocket.h"
#include "foundation/sync/CriticalSection.h"
#include "web/server/WebWorker.h"

// What a handler receives: one record per worker, reused for every connection.
struct ThreadCon {
  CBlockingSocket socket;                // the connection; none between connections
  CSockAddr address;                     // the peer
  int number = 0;                        // the worker's number
  std::atomic<bool> end{false};          // the pool is ending; a handler may stop early
  pthread_t thread{};                    // the worker's thread
  std::atomic<unsigned long> served{0};  // kept by the handler
  std::atomic<unsigned long> failed{0};  // kept by the handler
  // With a request rule: the one request that arrived (or the bytes that cannot begin
  // one, or that the client cut short, for the handler to refuse), and whether the
  // connection is to wait for its next request instead of being closed (set by the
  // handler; cleared for every request).
  std::string request;
  bool keep = false;
  // Set by the handler instead of writing its answer: the bytes to send once laterMs have
  // passed, a pause kept for this client alone. Meanwhile the connection waits at the gate
  // and holds no worker; its next request is read only after the answer. Honoured for a
  // connection that is kept; one that is not is closed without it. Cleared for every
  // request.
  std::string later;
  int laterMs = 0;
};

typedef int (*SocketThreadHandler)(ThreadCon *con);

// How a pool knows that a request has arrived: the length of the request at the start of
// data when it is whole there (the bytes after it belong to the next one), 0 while more
// bytes are needed, or -1 when the bytes cannot begin a request that the handler takes
// (they are handed over at once, for the handler to refuse).
typedef long (*SocketRequestLength)(const char *data, size_t length);

class CSocketThread : public klv::web::CWebWorker {
 public:
  // counts: the pool's. gate: where a kept connection waits for its next request (null:
  // never kept).
  CSocketThread(SocketThreadHandler handler, klv::web::CWorkerCounts &counts,
                klv::foundation::CArrivalGate *gate);
  ~CSocketThread() override;

  // Sets the handler's end flag and makes the loop end after its current connection.
  void SetEnd();
  void GetStat(unsigned long &served, unsigned long &failed, bool &busy);

  static CCriticalSection m_StatMutex;
  static int m_nStarted KLV_GUARDED_BY(m_StatMutex);

 protected:
  std::unique_ptr<klv::foundation::IArrival> Serve(
      int fd, const sockaddr_in &peer, std::unique_ptr<klv::foundation::IArrival> arrival) override;

 private:
  SocketThreadHandler m_handler;
  const bool m_mayKeep;
  ThreadCon m_con;
};

class CSocketThreadPool : private klv::foundation::IArrivalServer {
 public:
  // size 1..1000 (else 5); name null = "PoolThread".
  CSocketThreadPool(SocketThreadHandler handler, int size, int port, const char *name);
  // Ends the pool, wakes the accept thread, waits for it and every worker, and frees them.
  ~CSocketThreadPool();
  CSocketThreadPool(const CSocketThreadPool &) = delete;
  CSocketThreadPool &operator=(const CSocketThreadPool &) = delete;

  // Makes the accept thread read requests by rule before handing them over, with idleMs
  // for the first byte of each request and arrivalMs for the rest; before Start.
  void SetRequestRule(SocketRequestLength rule, int idleMs, int arrivalMs);
  // Binds the port (retrying every 10 s for up to 300 s while it is busy), starts the
  // workers and the accept thread. False when any of it fails; nothing then runs.
  bool Start();
  // The accept loop, run by the accept thread until the pool ends.
  void Run();
  // Tells the pool and its workers to end and wakes the accept thread.
  void SetEnd();
  void GetStat(int &threads, int &busy, unsigned long &rejected, unsigned long &served,
               unsigned long &failed);
  // Ends the pool, waits for and releases every worker, and closes the listening socket.
  void KillThreadsAndCloseSocket();
  // True when every started worker finished within milliseconds.
  bool WaitThreadsToEnd(int milliseconds);
  bool HasFinished() const { return m_finished.load(std::memory_order_acquire); }

  // Real time slept between two bind attempts of Start (10,000 ms); the attempts are
  // still counted as 10 s each. Lets tests run the whole retry schedule quickly.
  void SetStartRetrySleep(int milliseconds) { m_retrySleepMs = milliseconds; }

 private:
  // The workers' figures, also reported to the registered socket-pool gate.
  class CPoolCounts : public klv::web::CWorkerCounts {
   public:
    void Taken() override;
    void Freed() override;
  };

  friend void *SocketThreadPoolFunction(void *pool);
  // The accept thread's gate asks these.
  std::unique_ptr<klv::foundation::IArrival> Begin(int fd, const sockaddr_in &peer) override;
  bool HandOver(int fd, const sockaddr_in &peer,
                std::unique_ptr<klv::foundation::IArrival> arrival) override;
  bool Stopping() override { return m_end.load(std::memory_order_acquire); }
  void WakeListener();
  void ReleaseWorkers();

  CPoolCounts m_counts;
  CCriticalSection m_csWorkers;
  std::vector<CSocketThread *> m_threads KLV_GUARDED_BY(m_csWorkers);
  std::atomic<int> m_count{0};
  pthread_t m_thread{};
  SocketThreadHandler m_handler;
  SocketRequestLength m_rule = nullptr;
  int m_idleMs = 0;
  int m_arrivalMs = 0;
  int m_size;
  int m_port;
  CBlockingSocket m_listener;
  std::atomic<bool> m_end{false};
  int m_last = 0;  // the worker chosen last; the accept thread's
  char *m_name;
  std::atomic<unsigned long> m_rejected{0};
  std::atomic<bool> m_finished{true};
  int m_retrySleepMs = 10000;
  CCriticalSection m_csListener;
  klv::foundation::CArrivalGate m_gate{*this};
};

void *SocketThreadPoolFunction(void *pool);
