#include "web/server/WebWorker.h"

#include <unistd.h>

#include <utility>

#include "foundation/sync/Thread.h"
#include "foundation/sync/ThreadNumber.h"

namespace klv::web {

void CWorkerCounts::Get(int &created, int &used) const {
  created = m_created;
  used = m_used;
}

CWebWorker::CWebWorker(CWorkerCounts &counts, klv::foundation::CArrivalGate *gate)
    : m_counts(counts), m_gate(gate) {
  m_counts.Created();
}

CWebWorker::~CWebWorker() {
  // A connection handed over to a worker whose thread never ran.
  m_arrival.reset();
  if (m_fd >= 0) close(m_fd);
}

void *CWebWorker::ThreadMain(void *worker) {
  static_cast<CWebWorker *>(worker)->Run();
  return nullptr;
}

bool CWebWorker::Start() {
  if (m_running) return false;
  // Cleared before the thread exists, so that nobody who sees the worker started takes
  // its loop for ended.
  m_finished.store(false, std::memory_order_release);
  unsigned long id = 0;
  if (!CreateThread(nullptr, 0, ThreadMain, this, 0, &id)) {
    m_finished.store(true, std::memory_order_release);
    return false;
  }
  m_running = true;
  return true;
}

bool CWebWorker::IsBusy() {
  CScopedLock lock(m_cs);
  return m_busy;
}

void CWebWorker::WakeUp(int fd, const sockaddr_in &peer,
                        std::unique_ptr<klv::foundation::IArrival> arrival) {
  m_fd = fd;
  m_peer = peer;
  m_arrival = std::move(arrival);
  // Counted busy before the worker can run: it counts itself idle when it has served the
  // connection, which must not come before this count.
  m_counts.Taken();
  CScopedLock lock(m_cs);
  m_busy = true;
  m_wake.Signal();
}

void CWebWorker::Run() {
  for (;;) {
    {
      CScopedLock lock(m_cs);
      while (!m_busy && !m_stop) m_wake.Wait(m_cs);
      if (m_stop) break;
    }
    int fd = m_fd;
    sockaddr_in peer = m_peer;
    std::unique_ptr<klv::foundation::IArrival> next = Serve(fd, peer, std::move(m_arrival));
    // No thread number is kept between requests: the threads that decide need them.
    GiveBackThreadNumber();
    // The connection leaves the worker, which is idle before the client sees the end of its
    // answer: a client that sends its next request as soon as it has the answer finds the
    // worker free. Nothing of the worker is touched after this: the gate may already be
    // handing it another connection.
    m_fd = -1;
    {
      CScopedLock lock(m_cs);
      m_busy = false;
    }
    m_counts.Freed();
    if (next && m_gate)
      m_gate->Resume(fd, peer, std::move(next));
    else
      close(fd);
  }
  // Stopped with a connection it has not served: closed unanswered.
  if (m_fd >= 0) {
    m_arrival.reset();
    close(m_fd);
    m_fd = -1;
    {
      CScopedLock lock(m_cs);
      m_busy = false;
    }
    m_counts.Freed();
  }
  // Last touch of the worker's own state: its owner may free it once it sees the flag.
  m_finished.store(true, std::memory_order_release);
}

void CWebWorker::Stop() {
  CScopedLock lock(m_cs);
  m_stop = true;
  m_wake.Signal();
}

void CWebWorker::WaitEnd() {
  // A stopped loop has at most its current connection to finish.
  while (!HasFinished()) klv::foundation::SleepMs(5);
  m_running = false;
}

}  // namespace klv::web
