#include "web/server/SocketThreadPool.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "foundation/net/SocketPoolGate.h"
#include "foundation/sync/Thread.h"
#include "foundation/system/ProgramSettings.h"
#include "web/server/BindRetry.h"

using klv::foundation::SleepMs;

int CSocketThread::m_nStarted = 0;
CCriticalSection CSocketThread::m_StatMutex;

namespace {

// The bytes of a connection's requests as they come, judged by the pool's rule; without a
// rule a connection has arrived as soon as it is accepted. Kept with the connection while
// a worker serves it, for the bytes that came after the request, and given back with it:
// then it first sends the answer the handler left for after its pause.
class CPoolArrival : public klv::foundation::IArrival {
 public:
  using Clock = std::chrono::steady_clock;

  CPoolArrival(SocketRequestLength rule, int idleMs, int arrivalMs)
      : m_rule(rule), m_idleMs(idleMs), m_arrivalMs(arrivalMs), m_since(Clock::now()) {}

  Step Advance(int fd) override {
    if (!m_later.empty()) {
      if (!m_sending) {
        if (Clock::now() < m_laterAt) return kPause;
        m_sending = true;
      }
      while (!m_later.empty()) {
        ssize_t n = send(fd, m_later.data(), m_later.size(), MSG_NOSIGNAL);
        if (n > 0) {
          m_later.erase(0, static_cast<size_t>(n));
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kWaitWrite;
        return kDrop;
      }
      m_sending = false;
      Restart();
    }
    if (!m_rule || Whole()) return kArrived;
    char piece[4096];
    for (;;) {
      // A rule that never says whole gets what has come so far, for the handler to refuse.
      if (m_buffer.size() >= kMaxBuffered) return Cut();
      ssize_t n = recv(fd, piece, sizeof piece, 0);
      if (n > 0) {
        if (m_buffer.empty()) m_firstByte = Clock::now();
        m_buffer.append(piece, static_cast<size_t>(n));
        if (Whole()) return kArrived;
        continue;
      }
      if (n == 0) return m_buffer.empty() ? kDrop : Cut();
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return kWaitRead;
      return kDrop;
    }
  }

  Clock::time_point Deadline() const override {
    // The pause, then the idle time for the answer to go out.
    if (!m_later.empty()) return m_sending ? m_laterAt + Ms(m_idleMs) : m_laterAt;
    if (m_buffer.empty()) return m_since + Ms(m_idleMs);
    return m_firstByte + Ms(m_arrivalMs);
  }

  bool Begun() const override { return m_answered || !m_buffer.empty(); }

  // The request that arrived, taken out of the bytes read.
  std::string TakeRequest() {
    std::string request = m_buffer.substr(0, m_length);
    m_buffer.erase(0, m_length);
    m_length = 0;
    return request;
  }

  // The connection was answered; the wait for its next request begins.
  void Restart() {
    m_answered = true;
    m_since = m_firstByte = Clock::now();
  }
  // The connection's answer goes out once ms have passed; then the wait for its next
  // request begins.
  void AnswerLater(std::string answer, int ms) {
    m_answered = true;
    m_later = std::move(answer);
    m_laterAt = Clock::now() + Ms(ms);
    m_sending = false;
    if (m_later.empty()) Restart();
  }

  bool HasRule() const { return m_rule != nullptr; }

 private:
  static constexpr size_t kMaxBuffered = 1 << 20;

  static std::chrono::milliseconds Ms(int ms) { return std::chrono::milliseconds(ms); }

  bool Whole() {
    if (m_buffer.empty()) return false;
    long length = m_rule(m_buffer.data(), m_buffer.size());
    if (length == 0) return false;
    m_length = length < 0 || static_cast<size_t>(length) > m_buffer.size()
                   ? m_buffer.size()
                   : static_cast<size_t>(length);
    return true;
  }

  Step Cut() {
    m_length = m_buffer.size();
    return kArrived;
  }

  SocketRequestLength m_rule;
  int m_idleMs;
  int m_arrivalMs;
  std::string m_buffer;
  size_t m_length = 0;  // of the request that arrived, at the start of m_buffer
  Clock::time_point m_since;
  Clock::time_point m_firstByte;
  bool m_answered = false;
  std::string m_later;  // the answer still to send after the pause
  Clock::time_point m_laterAt;
  bool m_sending = false;  // the pause is over; m_later is going out
};

// A thread that is being waited for has at most a handler's socket time-outs to go.
void WaitFinished(const std::atomic<bool> &finished) {
  while (!finished.load(std::memory_order_acquire)) SleepMs(5);
}

void CloseQuietly(CBlockingSocket &socket) {
  try {
    socket.Close();
  } catch (CBlockingSocketException *e) {
    delete e;
  }
}

}  // namespace

// ---- CSocketThread ----

CSocketThread::CSocketThread(SocketThreadHandler handler, klv::web::CWorkerCounts &counts,
                             klv::foundation::CArrivalGate *gate)
    : CWebWorker(counts, gate), m_handler(handler), m_mayKeep(gate != nullptr) {
  CScopedLock lock(m_StatMutex);
  m_con.number = m_nStarted++;
}

CSocketThread::~CSocketThread() {
  SetEnd();
  CloseQuietly(m_con.socket);
  CScopedLock lock(m_StatMutex);
  --m_nStarted;
}

std::unique_ptr<klv::foundation::IArrival> CSocketThread::Serve(
    int fd, const sockaddr_in &peer, std::unique_ptr<klv::foundation::IArrival> arrival) {
  std::unique_ptr<CPoolArrival> request(static_cast<CPoolArrival *>(arrival.release()));
  m_con.thread = pthread_self();
  m_con.socket.m_hSocket = fd;
  m_con.address = CSockAddr(peer);
  m_con.request = request ? request->TakeRequest() : std::string();
  m_con.keep = false;
  m_con.later.clear();
  m_con.laterMs = 0;
  try {
    m_handler(&m_con);
  } catch (CBlockingSocketException *e) {
    delete e;
  }
  // The descriptor goes back to the frame, which closes it or gives it back to the gate.
  m_con.socket.m_hSocket = -1;
  m_con.request.clear();
  bool keep = m_con.keep && m_mayKeep && request && request->HasRule() && !m_con.end.load();
  std::string later = std::move(m_con.later);
  m_con.later.clear();
  if (!keep) return nullptr;
  if (later.empty())
    request->Restart();
  else
    request->AnswerLater(std::move(later), m_con.laterMs);
  return request;
}

void CSocketThread::SetEnd() {
  m_con.end.store(true, std::memory_order_release);
  Stop();
}

void CSocketThread::GetStat(unsigned long &served, unsigned long &failed, bool &busy) {
  served = m_con.served.load();
  failed = m_con.failed.load();
  busy = IsBusy();
}

void CSocketThreadPool::CPoolCounts::Taken() {
  CWorkerCounts::Taken();
  klv::foundation::SocketPoolGate().IncreasesThread();
}

void CSocketThreadPool::CPoolCounts::Freed() {
  CWorkerCounts::Freed();
  klv::foundation::SocketPoolGate().DecrementarThread();
}

// ---- CSocketThreadPool ----

CSocketThreadPool::CSocketThreadPool(SocketThreadHandler handler, int size, int port,
                                     const char *name)
    : m_handler(handler), m_size(size >= 1 && size <= 1000 ? size : 5), m_port(port) {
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

void CSocketThreadPool::SetRequestRule(SocketRequestLength rule, int idleMs, int arrivalMs) {
  m_rule = rule;
  m_idleMs = idleMs;
  m_arrivalMs = arrivalMs;
}

bool CSocketThreadPool::Start() {
  static const klv::web::CBindRetry kRetry = {
      "Unable to start Socket Thread Pool: port busy, waiting up to 5 minutes.", LOG_ERR, 0,
      nullptr};
  CSockAddr address(g_ulBindIpLocal, static_cast<unsigned short>(m_port));
  auto tryBind = [this, &address] {
    try {
      m_listener.Create(1);
      m_listener.Bind(address);
      m_listener.Listen();
      return true;
    } catch (CBlockingSocketException *e) {
      delete e;
      CloseQuietly(m_listener);
      return false;
    }
  };
  if (!klv::web::BindWithRetry(tryBind, kRetry, m_retrySleepMs)) return false;

  {
    CScopedLock lock(m_csWorkers);
    for (int i = 0; i < m_size; ++i) {
      CSocketThread *worker = new CSocketThread(m_handler, m_counts, &m_gate);
      if (!worker->Start()) {
        delete worker;
        break;
      }
      m_threads.push_back(worker);
    }
    m_count.store(static_cast<int>(m_threads.size()));
  }
  klv::foundation::SocketPoolGate().SetThreadsNumber(m_count.load());
  if (m_count.load() != m_size) {
    KillThreadsAndCloseSocket();
    return false;
  }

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
  if (!Stopping()) m_gate.Run(m_listener.getSocket());
  {
    CScopedLock lock(m_csListener);
    CloseQuietly(m_listener);
  }
  m_finished.store(true, std::memory_order_release);
}

std::unique_ptr<klv::foundation::IArrival> CSocketThreadPool::Begin(int, const sockaddr_in &) {
  return std::make_unique<CPoolArrival>(m_rule, m_idleMs, m_arrivalMs);
}

bool CSocketThreadPool::HandOver(int fd, const sockaddr_in &peer,
                                 std::unique_ptr<klv::foundation::IArrival> arrival) {
  int count = m_count.load();
  CSocketThread *worker = nullptr;
  if (count > 0) {
    // Workers are freed only after the accept loop has ended, so the pointer stays valid
    // after the lock is released.
    CScopedLock lock(m_csWorkers);
    worker = klv::web::NextIdleWorker(m_threads.data(), count, m_last);
  }
  if (!worker) {
    if (count <= 0) return false;
    char line[1024];
    snprintf(line, sizeof(line),
             "CSocketThreadPool::Run() Cannot find free socket thread %s request from port %d "
             "not processed.",
             m_name, static_cast<int>(ntohs(peer.sin_port)));
    syslog(LOG_ERR, "%s", line);
    m_rejected.fetch_add(1);
    return false;
  }
  worker->WakeUp(fd, peer, std::move(arrival));
  return true;
}

void CSocketThreadPool::WakeListener() {
  m_gate.Stop();
}

void CSocketThreadPool::SetEnd() {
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
  for (CSocketThread *worker : m_threads) worker->SetEnd();
  for (CSocketThread *worker : m_threads) {
    worker->WaitEnd();
    delete worker;
  }
  m_threads.clear();
  m_count.store(0);
}

void CSocketThreadPool::KillThreadsAndCloseSocket() {
  // The accept loop would hand connections to released workers: it ends first.
  m_end.store(true, std::memory_order_release);
  WakeListener();
  WaitFinished(m_finished);
  ReleaseWorkers();
  CScopedLock lock(m_csListener);
  CloseQuietly(m_listener);
}

bool CSocketThreadPool::WaitThreadsToEnd(int milliseconds) {
  CScopedLock lock(m_csWorkers);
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
