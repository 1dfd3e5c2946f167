// CSocketThreadPool is a small TCP server: it listens on one port, runs an accept
// thread and hands every accepted connection to one of a fixed set of CSocketThread
// workers. A worker runs the pool's handler on its ThreadCon and closes the
// connection afterwards; a connection that finds every worker busy is logged, closed
// unanswered and counted as rejected. The daemon's log server runs on it.
//
// Ownership: the pool owns its workers and its listening socket; a worker owns its
// ThreadCon and the connection in it. Workers and the pool are freed only after their
// threads have finished, so the destructor waits for a running handler to return.
//
// Concurrency: the hand-over of a connection goes through the worker's busy flag
// (stored with release by the accept thread after the descriptor, cleared with
// release by the worker after closing it). Only the accept thread chooses workers.
// m_csWorkers guards the worker array: the accept thread chooses a worker under it, and
// GetStat and the tear-down walk it under it;
// m_csListener orders the wake-up of a blocked accept against the close of the
// listening socket. CSocketThread::m_StatMutex guards m_nStarted.
//
// Workers report when they become busy and idle to the gate registered with
// klv::foundation::SetSocketPoolGate (SocketPoolGate.h); the pool reports its size there.
//
// The listening address is g_ulBindIpLocal (0 = every interface).
#pragma once

#include <pthread.h>

#include <atomic>
#include <vector>

#include "foundation/net/BlockingSocket.h"
#include "foundation/sync/CriticalSection.h"

// What a handler receives: one record per worker, reused for every connection.
struct ThreadCon {
  CBlockingSocket socket;                // the connection; none between connections
  CSockAddr address;                     // the peer
  int number = 0;                        // the worker's number
  std::atomic<bool> end{false};          // the pool is ending; a handler may stop early
  pthread_t thread{};                    // the worker's thread
  std::atomic<unsigned long> served{0};  // kept by the handler
  std::atomic<unsigned long> failed{0};  // kept by the handler
};

typedef int (*SocketThreadHandler)(ThreadCon *con);

class CSocketThread {
 public:
  CSocketThread(SocketThreadHandler handler, int interval);
  // Sets end and closes a held connection; the thread must have finished.
  ~CSocketThread();
  CSocketThread(const CSocketThread &) = delete;
  CSocketThread &operator=(const CSocketThread &) = delete;

  // False when the thread already runs or cannot be created.
  bool Start();
  // The worker loop: every interval ms, runs the handler when a connection waits.
  void Run();
  // Takes over the connection's descriptor and the peer address and marks the worker busy.
  void WakeUp(CBlockingSocket &socket, CSockAddr &address);
  void GoToSleep();
  bool IsBusy() const { return m_busy.load(std::memory_order_acquire); }
  void SetEnd() { m_con.end.store(true, std::memory_order_release); }
  bool HasFinished() const { return m_finished.load(std::memory_order_acquire); }
  void GetStat(unsigned long &served, unsigned long &failed, bool &busy) const;

  static CCriticalSection m_StatMutex;
  static int m_nStarted KLV_GUARDED_BY(m_StatMutex);

 private:
  friend void *SocketThreadFunction(void *worker);
  SocketThreadHandler m_handler;
  std::atomic<bool> m_busy{false};
  ThreadCon m_con;
  int m_interval;
  pthread_t m_thread{};
  std::atomic<bool> m_finished{true};
};

class CSocketThreadPool {
 public:
  // interval 5..1000 ms (else 50), size 1..1000 (else 5); name null = "PoolThread".
  CSocketThreadPool(SocketThreadHandler handler, int interval, int size, int port,
                    const char *name);
  // Ends the pool, wakes the accept thread, waits for it and every worker, and frees them.
  ~CSocketThreadPool();
  CSocketThreadPool(const CSocketThreadPool &) = delete;
  CSocketThreadPool &operator=(const CSocketThreadPool &) = delete;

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
  friend void *SocketThreadPoolFunction(void *pool);
  void WakeListener();
  void ReleaseWorkers();
  // The next idle worker after the last one chosen, in turn; null when all count are busy.
  CSocketThread *NextIdleWorker(int count);

  CCriticalSection m_csWorkers;
  std::vector<CSocketThread *> m_threads KLV_GUARDED_BY(m_csWorkers);
  std::atomic<int> m_count{0};
  pthread_t m_thread{};
  SocketThreadHandler m_handler;
  int m_interval;
  int m_size;
  int m_port;
  CBlockingSocket m_listener;
  std::atomic<bool> m_end{false};
  int m_last = 0;
  char *m_name;
  std::atomic<unsigned long> m_rejected{0};
  std::atomic<bool> m_finished{true};
  int m_retrySleepMs = 10000;
  CCriticalSection m_csListener;
};

void *SocketThreadFunction(void *worker);
void *SocketThreadPoolFunction(void *pool);
