// The worker frame that the daemon's three servers behind an arrival gate share (the
// administration server, the authentication server and the log server's pool): a fixed
// set of CWebWorker threads, each asleep on its condition until the gate's thread hands
// it a connection whose request has arrived, and NextIdleWorker, the round-robin choice
// of the worker that takes it. A worker serves the connection (Serve, the server's own),
// is idle again before its client sees the end of the answer, and then closes the
// connection or gives it back to the gate for its next request: so a client that waits,
// or that the server makes wait, never holds a worker.
//
// CWorkerCounts are a server's figures for its pages: workers made and workers busy.
//
// Ownership: from WakeUp until it has closed or given back the connection, the worker owns
// its descriptor and its arrival. The server owns its workers and frees one only after
// WaitEnd (or, for a thread never started, at once); a worker stopped with a connection
// not yet served closes it. The threads are detached: a server that ends its workers
// waits for their loops, and one that never does (the daemon's) leaves nothing behind.
// Threads: the busy and stop flags live under m_cs, on which m_wake waits; the connection
// is written by the handing thread before it sets the busy flag and read by the worker
// after it saw the flag. Only one thread (the gate's) hands connections over. The counts
// are atomics, read without a lock.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <memory>

#include "foundation/net/ArrivalGate.h"
#include "foundation/sync/ConditionVariable.h"
#include "foundation/sync/CriticalSection.h"

namespace klv::web {

class CWorkerCounts {
 public:
  virtual ~CWorkerCounts() = default;
  // Workers made, and workers serving a connection now.
  void Get(int &created, int &used) const;
  void Created() { ++m_created; }
  // A worker takes a connection over (before it can run), or is idle again (after it
  // cleared its busy flag). A server that reports its busy workers elsewhere too adds to
  // them.
  virtual void Taken() { ++m_used; }
  virtual void Freed() { --m_used; }

 private:
  std::atomic<int> m_created{0};
  std::atomic<int> m_used{0};
};

class CWebWorker {
 public:
  // counts: the server's, which outlive the worker. gate: where a connection that Serve
  // keeps waits for its next request (null: every connection is closed after Serve).
  explicit CWebWorker(CWorkerCounts &counts, klv::foundation::CArrivalGate *gate = nullptr);
  // The loop must have ended (WaitEnd), or never begun.
  virtual ~CWebWorker();
  CWebWorker(const CWebWorker &) = delete;
  CWebWorker &operator=(const CWebWorker &) = delete;

  // Creates the worker's thread with the shared attributes; false when it cannot (the
  // worker is then never chosen).
  bool Start();
  // Started, and not yet waited for.
  bool IsRunning() const { return m_running.load(); }
  bool IsBusy();
  // The worker's loop has ended (or never began).
  bool HasFinished() const { return m_finished.load(std::memory_order_acquire); }
  // Hands a connection over (descriptor, the peer's address, the arrival that read its
  // request), marks the worker busy and wakes it.
  void WakeUp(int fd, const sockaddr_in &peer, std::unique_ptr<klv::foundation::IArrival> arrival);
  // Makes the loop end after its current connection.
  void Stop();
  // Waits for the loop of a stopped worker to end; afterwards the worker may be freed.
  void WaitEnd();

 protected:
  // Serves the connection on the worker's thread. Returns the arrival of the connection's
  // next request, for the gate to wait for it (and to send what it holds for the client,
  // after a pause it keeps), or null to close the connection.
  virtual std::unique_ptr<klv::foundation::IArrival> Serve(
      int fd, const sockaddr_in &peer, std::unique_ptr<klv::foundation::IArrival> arrival) = 0;

 private:
  static void *ThreadMain(void *worker);
  void Run();

  CWorkerCounts &m_counts;
  klv::foundation::CArrivalGate *const m_gate;
  CCriticalSection m_cs;
  CConditionVariable m_wake;  // signalled when busy or stop is set
  bool m_busy KLV_GUARDED_BY(m_cs) = false;
  bool m_stop KLV_GUARDED_BY(m_cs) = false;
  int m_fd = -1;
  sockaddr_in m_peer{};
  std::unique_ptr<klv::foundation::IArrival> m_arrival;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_finished{true};
};

// The next worker after workers[last], in ring order, that runs and is idle; last moves
// to each worker tested. Null when none of the count is. Called by the handing thread
// alone; null entries are passed over.
template <class Worker>
Worker *NextIdleWorker(Worker *const *workers, int count, int &last) {
  for (int tried = 0; tried < count; ++tried) {
    last = (last + 1) % count;
    Worker *worker = workers[last];
    if (worker && worker->IsRunning() && !worker->IsBusy()) return worker;
  }
  return nullptr;
}

}  // namespace klv::web
