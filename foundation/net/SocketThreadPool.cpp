/*
 * Runs the pool on three kinds of thread. Start binds the listener and creates every worker. The
 * accept thread (Run) gives each accepted descriptor to an idle worker through WakeUp. Each worker
 * polls its busy flag every interval, runs the handler, closes the connection and turns idle
 * again. Tear-down ends the accept loop before it releases workers, and an object is deleted only
 * after its thread has stored its finished flag. Socket exceptions are thrown as heap pointers, so
 * every catch deletes them.
 */
#include "foundation/net/SocketThreadPool.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include "foundation/net/SocketPoolGate.h"
#include "foundation/sync/Thread.h"
#include "foundation/system/ProgramSettings.h"

using klv::foundation::SleepMs;

// Counts constructed workers minus worker threads that have left their loop; each constructor
// takes the current value as its number, so three new workers get 0, 1 and 2.
int CSocketThread::m_nStarted = 0;
CCriticalSection CSocketThread::m_StatMutex;

namespace {

// A thread that is being waited for has at most a handler's socket time-outs to go.
void WaitFinished(const std::atomic<bool> &finished) {
  while (!finished.load(std::memory_order_acquire)) SleepMs(5);
}

// Close errors are dropped and their exception object is deleted, because these calls sit on
// hand-over and tear-down paths where no caller could act on them.
void CloseQuietly(CBlockingSocket &socket) {
  try {
    socket.Close();
  } catch (CBlockingSocketException *e) {
    delete e;
  }
}

}  // namespace

// ---- CSocketThread ----

CSocketThread::CSocketThread(SocketThreadHandler handler, int interval)
    : m_handler(handler), m_interval(interval) {
  CScopedLock lock(m_StatMutex);
  m_con.number = m_nStarted++;
}

CSocketThread::~CSocketThread() {
  SetEnd();
  CloseQuietly(m_con.socket);
}

void *SocketThreadFunction(void *arg) {
  static_cast<CSocketThread *>(arg)->Run();
  return nullptr;
}

bool CSocketThread::Start() {
  // m_finished starts true, so a new worker passes this check and a worker whose thread still runs
  // is refused.
  if (!HasFinished()) return false;
  // Cleared before the thread exists, so that nobody who sees the worker as started
  // can release it before its loop has begun.
  m_finished.store(false, std::memory_order_release);
  unsigned long id = 0;
  if (!CreateThread(nullptr, 0, SocketThreadFunction, this, 0, &id)) {
    m_finished.store(true, std::memory_order_release);
    return false;
  }
  return true;
}

void CSocketThread::Run() {
  m_thread = pthread_self();
  m_con.thread = m_thread;
  while (!m_con.end.load(std::memory_order_acquire)) {
    SleepMs(m_interval);
    // An idle worker only sleeps, so a handed-over connection waits up to one interval, at most 50
    // ms with the default, before its handler runs.
    if (!m_busy.load(std::memory_order_acquire)) continue;
    try {
      m_handler(&m_con);
    } catch (CBlockingSocketException *e) {
      delete e;
    }
    // The connection is closed before busy is cleared, so the accept thread never writes
    // m_con.socket while the handler's socket is still held.
    CloseQuietly(m_con.socket);
    m_busy.store(false, std::memory_order_release);
    klv::foundation::SocketPoolGate().DecrementarThread();
  }
  {
    CScopedLock lock(m_StatMutex);
    --m_nStarted;
  }
  // Last touch of this object: the owner may free it as soon as it sees the flag.
  m_finished.store(true, std::memory_order_release);
}

void CSocketThread::WakeUp(CBlockingSocket &socket, CSockAddr &address) {
  CloseQuietly(m_con.socket);
  m_con.socket.m_hSocket = socket.m_hSocket;
  // The caller's socket gives up its descriptor, so its destructor cannot close the connection the
  // worker now owns.
  socket.m_hSocket = -1;
  m_con.address = address;
  // busy is stored after the descriptor and address, so the worker's acquire load of busy also
  // sees both.
  m_busy.store(true, std::memory_order_release);
  klv::foundation::SocketPoolGate().IncreasesThread();
}

void CSocketThread::GoToSleep() {
  m_busy.store(false, std::memory_order_release);
  klv::foundation::SocketPoolGate().DecrementarThread();
}

void CSocketThread::GetStat(unsigned long &served, unsigned long &failed, bool &busy) const {
  served = m_con.served.load();
  failed = m_con.failed.load();
  busy = IsBusy();
}

// ---- CSocketThreadPool ----

CSocketThreadPool::CSocketThreadPool(SocketThreadHandler handler, int interval, int size, int port,
                                     const char *name)
    : m_handler(handler),
      m_interval(interval >= 5 && interval <= 1000 ? interval : 50),
      m_size(size >= 1 && size <= 1000 ? size : 5),
      m_port(port) {
  // The name is copied, so the caller's string need not outlive the pool.
  if (!name) name = "PoolThread";
  size_t n = strlen(name);
  m_name = new char[n + 1];
  memcpy(m_name, name, n + 1);
}

CSocketThreadPool::~CSocketThreadPool() {
  KillThreadsAndCloseSocket();
  delete[] m_name;
}

void *SocketThreadPoolFunction(void *arg) {
  static_cast<CSocketThreadPool *>(arg)->Run();
  return nullptr;
}

bool CSocketThreadPool::Start() {
  CSockAddr address(g_ulBindIpLocal, static_cast<unsigned short>(m_port));
  int waited = 0;
  int logged = 0;
  bool bound = false;
  // waited counts nominal seconds, 10 per failed attempt whatever the real sleep is: attempts
  // start at 0, 10, …, 290, so at most 30 are made.
  while (!bound && waited <= 299) {
    try {
      m_listener.Create(1);
      m_listener.Bind(address);
      m_listener.Listen();
      bound = true;
    } catch (CBlockingSocketException *e) {
      delete e;
      // A half-created listener is closed, so the next attempt creates a fresh socket.
      CloseQuietly(m_listener);
      waited += 10;
      SleepMs(m_retrySleepMs);
      // Logs once per nominal minute, at waited 60, 120, 180, 240 and 300, so five times at most.
      if (waited / 60 > logged) {
        syslog(LOG_ERR, "Unable to start Socket Thread Pool: port busy, waiting up to 5 minutes.");
        ++logged;
      }
    }
  }
  if (!bound) return false;

  {
    CScopedLock lock(m_csWorkers);
    for (int i = 0; i < m_size; ++i) {
      CSocketThread *worker = new CSocketThread(m_handler, m_interval);
      // One failed thread start stops creation; the count then differs from m_size and Start
      // undoes everything.
      if (!worker->Start()) {
        delete worker;
        break;
      }
      m_threads.push_back(worker);
    }
    m_count.store(static_cast<int>(m_threads.size()));
  }
  // The gate receives the number actually started, even when Start is about to fail.
  klv::foundation::SocketPoolGate().SetThreadsNumber(m_count.load());
  if (m_count.load() != m_size) {
    KillThreadsAndCloseSocket();
    return false;
  }

  // Cleared before the thread exists, so a tear-down racing with Start waits for the accept thread
  // instead of freeing what it uses.
  m_finished.store(false, std::memory_order_release);
  unsigned long id = 0;
  if (!CreateThread(nullptr, 0, SocketThreadPoolFunction, this, 0, &id)) {
    m_finished.store(true, std::memory_order_release);
    KillThreadsAndCloseSocket();
    return false;
  }
  m_thread = static_cast<pthread_t>(id);
  return true;
}

void CSocketThreadPool::Run() {
  while (!m_end.load(std::memory_order_acquire)) {
    CBlockingSocket connection;
    CSockAddr peer;
    try {
      m_listener.Accept(connection, peer);
    } catch (CBlockingSocketException *e) {
      delete e;
      // Out of descriptors (or a similar lasting failure) would fail again at once.
      if (!m_end.load(std::memory_order_acquire)) SleepMs(100);
      continue;
    }
    // A connection accepted as the pool ends is closed rather than handed to workers that may
    // already be released.
    if (m_end.load(std::memory_order_acquire)) {
      CloseQuietly(connection);
      break;
    }
    int count = m_count.load();
    // The count is 0 once the workers have been released.
    if (count <= 0) {
      CloseQuietly(connection);
      continue;
    }
    CSocketThread *worker = NextIdleWorker(count);
    if (!worker) {
      char line[1024];
      snprintf(line, sizeof(line),
               "CSocketThreadPool::Run() Cannot find free socket thread %s request from port %d "
               "not processed.",
               m_name, static_cast<int>(ntohs(peer.sin_port)));
      syslog(LOG_ERR, "%s", line);
      m_rejected.fetch_add(1);
      CloseQuietly(connection);
      continue;
    }
    worker->WakeUp(connection, peer);
  }
  {
    // Closing under m_csListener keeps WakeListener from shutting down a descriptor that is being
    // closed.
    CScopedLock lock(m_csListener);
    CloseQuietly(m_listener);
  }
  m_finished.store(true, std::memory_order_release);
}

CSocketThread *CSocketThreadPool::NextIdleWorker(int count) {
  // Workers are freed only after the accept loop has ended, so the pointer stays valid
  // after the lock is released.
  CScopedLock lock(m_csWorkers);
  // In turn from the worker after the last one chosen: with count 4, m_last 3 and worker 0 busy,
  // it checks 0, then 1, and picks 1; when all four are busy it returns null.
  m_last = (m_last + 1) % count;
  for (int tried = 1; m_threads[m_last]->IsBusy() && tried < count; ++tried)
    m_last = (m_last + 1) % count;
  return m_threads[m_last]->IsBusy() ? nullptr : m_threads[m_last];
}

void CSocketThreadPool::WakeListener() {
  // accept() blocked on a shut-down listener returns at once on Linux.
  CScopedLock lock(m_csListener);
  if (m_listener.IsOpen()) shutdown(m_listener.getSocket(), SHUT_RDWR);
}

void CSocketThreadPool::SetEnd() {
  // Does not wait: HasFinished or KillThreadsAndCloseSocket show when the threads have ended.
  m_end.store(true, std::memory_order_release);
  {
    CScopedLock lock(m_csWorkers);
    for (CSocketThread *worker : m_threads) worker->SetEnd();
  }
  WakeListener();
}

void CSocketThreadPool::GetStat(int &threads, int &busy, unsigned long &rejected,
                                unsigned long &served, unsigned long &failed) {
  CScopedLock lock(m_csWorkers);
  threads = m_count.load();
  busy = 0;
  served = failed = 0;
  rejected = m_rejected.load();
  for (CSocketThread *worker : m_threads) {
    unsigned long s = 0, f = 0;
    bool b = false;
    worker->GetStat(s, f, b);
    served += s;
    failed += f;
    if (b) ++busy;
  }
}

void CSocketThreadPool::ReleaseWorkers() {
  CScopedLock lock(m_csWorkers);
  // Every worker is told to end first, so all wind down together; each is deleted only after it
  // has finished, which waits out a running handler.
  for (CSocketThread *worker : m_threads) worker->SetEnd();
  for (CSocketThread *worker : m_threads) {
    while (!worker->HasFinished()) SleepMs(5);
    delete worker;
  }
  m_threads.clear();
  m_count.store(0);
}

void CSocketThreadPool::KillThreadsAndCloseSocket() {
  // The accept loop would hand connections to released workers: it ends first.
  m_end.store(true, std::memory_order_release);
  WakeListener();
  // Returns at once when the accept thread never started, since m_finished then stays true.
  WaitFinished(m_finished);
  ReleaseWorkers();
  CScopedLock lock(m_csListener);
  CloseQuietly(m_listener);
}

bool CSocketThreadPool::WaitThreadsToEnd(int milliseconds) {
  CScopedLock lock(m_csWorkers);
  // waited sums the sleeps over all workers: with 120 ms it sleeps at 0, 50 and 100, then gives up
  // at 150.
  int waited = 0;
  for (CSocketThread *worker : m_threads) {
    while (!worker->HasFinished()) {
      if (waited >= milliseconds) return false;
      SleepMs(50);
      waited += 50;
    }
  }
  return true;
}
