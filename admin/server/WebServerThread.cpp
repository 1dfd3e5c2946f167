#include "admin/server/WebServerThread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <utility>

#include "admin/server/RequestArrival.h"
#include "admin/server/ServeRequest.h"
#include "foundation/net/ArrivalGate.h"
#include "foundation/sync/Thread.h"
#include "foundation/sync/ThreadNumber.h"
#include "foundation/system/ProgramSettings.h"
#include "process/settings/ProcessExit.h"
#include "process/settings/ProcessSettings.h"
#include "web/accounts/ProfileManager.h"

using klv::foundation::SleepMs;

WebThread **g_WebServerThreadArray = nullptr;

std::atomic<int> WebThread::m_nCreated{0};
std::atomic<int> WebThread::m_nUsed{0};

namespace {

int listen_socket = -1;
// Read and written only by the accept thread.
int nFirstFreeWebServerThreadIdx = 0;
std::atomic<int> g_bindWaitMs{10000};
std::atomic<int> g_arrivalMs{klv::admin::kRequestArrivalMs};
constexpr int kBindLimitSeconds = 300;

void *webServerThreadFunction(void *arg) {
  static_cast<WebThread *>(arg)->run();
  return nullptr;
}

// What the accept loop's gate asks of the server: the arrival of each connection and,
// once its request is whole, an idle worker.
class CWebServerGate : public klv::foundation::IArrivalServer {
 public:
  std::unique_ptr<klv::foundation::IArrival> Begin(int, const sockaddr_in &) override {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_arrivalMs);
    return std::make_unique<klv::admin::CRequestArrival>(deadline);
  }

  bool HandOver(int fd, const sockaddr_in &peer,
                std::unique_ptr<klv::foundation::IArrival> arrival) override {
    int count = g_nWebServerThreads > 0 ? g_nWebServerThreads : 1;
    int idx = nFirstFreeWebServerThreadIdx;
    WebThread *chosen = nullptr;
    for (int tried = 0; tried < count; ++tried) {
      idx = (idx + 1) % count;
      WebThread *w = g_WebServerThreadArray[idx];
      if (w && w->IsRunning() && !w->isBusy()) {
        chosen = w;
        break;
      }
    }
    nFirstFreeWebServerThreadIdx = idx;
    if (!chosen) {
      syslog(LOG_ERR,
             "(webserver %d) Error finding a free thread to handle web request. not processed.",
             g_WebPort);
      return false;
    }
    auto &request = static_cast<klv::admin::CRequestArrival &>(*arrival);
    chosen->wakeUp(fd, peer.sin_addr.s_addr, request.TakeRequest());
    return true;
  }

  bool Stopping() override { return g_bStopKelvane; }
};

}  // namespace

WebThread::WebThread() {
  ++m_nCreated;
}

WebThread::~WebThread() = default;

bool WebThread::isBusy() {
  CScopedLock lock(m_cs);
  return m_busy;
}

void WebThread::wakeUp(int socket, uint32_t clientAddress, std::string request) {
  m_socket = socket;
  m_clientAddress = clientAddress;
  m_request = std::move(request);
  ++m_nUsed;
  CScopedLock lock(m_cs);
  m_busy = true;
  m_wake.Signal();
}

void WebThread::goToSleep() {
  --m_nUsed;
  CScopedLock lock(m_cs);
  m_busy = false;
}

void WebThread::run() {
  for (;;) {
    {
      CScopedLock lock(m_cs);
      while (!m_busy && !m_stop) m_wake.Wait(m_cs);
      if (m_stop) return;
    }
    doit();
    // No thread number is kept between requests: the threads that decide need them.
    GiveBackThreadNumber();
    // Idle before the client sees the end of its answer: a client that sends its next
    // request as soon as the connection closes finds this worker free.
    int fd = m_socket;
    m_socket = -1;
    m_request.clear();
    goToSleep();
    close(fd);
  }
}

void WebThread::kill() {
  CScopedLock lock(m_cs);
  m_stop = true;
  m_wake.Signal();
}

void WebThread::GetStat(int &created, int &used) {
  created = m_nCreated;
  used = m_nUsed;
}

int WebServerThread::start() {
  int r = pthread_create(&m_thread, ptattr, webServerThreadFunction, this);
  m_running = r == 0;
  return r == 0;
}

int WebServerThread::doit() {
  klv::admin::ServeConnection(m_socket, m_clientAddress, m_request, m_tables);
  return 0;
}

void WebServerThread::join() {
  if (m_running.exchange(false)) pthread_join(m_thread, nullptr);
}

namespace klv::admin {

void SetBindRetryWaitMs(int ms) {
  g_bindWaitMs = ms;
}

void SetRequestArrivalMs(int ms) {
  g_arrivalMs = ms;
}

int WebListenSocket() {
  return listen_socket;
}

bool OpenWebServer(klv::filter::CDecisionTables &tables) {
  std::string profiles = KlvInstallPath("etc/admin.cfg");
  if (!g_ProfileManager.LoadProfiles(profiles.c_str())) {
    syslog(LOG_ERR,
           "Unable to start www manager, admin.cfg file not found or corrupt. Exiting program.");
    return false;
  }
  int count = g_nWebServerThreads > 0 ? g_nWebServerThreads : 1;
  if (!g_WebServerThreadArray) g_WebServerThreadArray = new WebThread *[count]();
  for (int i = 0; i < count; ++i) {
    g_WebServerThreadArray[i] = new WebServerThread(tables);
    // A worker whose thread did not start is passed over by the accept loop.
    if (!g_WebServerThreadArray[i]->start())
      syslog(LOG_ERR, "Unable to start www manager worker %d.", i + 1);
  }
  nFirstFreeWebServerThreadIdx = 0;

  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    syslog(LOG_ERR, "Unable to start www manager. Exiting program.");
    return false;
  }
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(g_ulBindIpLocal);
  address.sin_port = htons(static_cast<uint16_t>(g_WebPort));
  int elapsed = 0, lastMinute = -1;
  bool retried = false;
  while (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    SleepMs(g_bindWaitMs);
    elapsed += 10;
    if (elapsed / 60 > lastMinute) {
      lastMinute = elapsed / 60;
      syslog(LOG_WARNING, "Unable to start www manager port busy, waiting up to 5 minutes.");
    }
    retried = true;
    if (elapsed >= kBindLimitSeconds) {
      syslog(LOG_ERR, "Unable to start www manager. Exiting program.");
      close(s);
      return false;
    }
  }
  if (listen(s, 5) != 0) {
    syslog(LOG_ERR, "Unable to start www manager. Exiting program.");
    close(s);
    return false;
  }
  if (retried) syslog(LOG_ERR, "KELVANE www manager started");
  listen_socket = s;
  return true;
}

void CloseWebServer() {
  if (listen_socket >= 0) {
    close(listen_socket);
    listen_socket = -1;
  }
  if (!g_WebServerThreadArray) return;
  int count = g_nWebServerThreads > 0 ? g_nWebServerThreads : 1;
  for (int i = 0; i < count; ++i)
    if (g_WebServerThreadArray[i]) g_WebServerThreadArray[i]->kill();
  for (int i = 0; i < count; ++i) {
    auto *worker = static_cast<WebServerThread *>(g_WebServerThreadArray[i]);
    if (!worker) continue;
    worker->join();
    delete worker;
  }
  delete[] g_WebServerThreadArray;
  g_WebServerThreadArray = nullptr;
}

}  // namespace klv::admin

int WebServerThreadProc(void *) {
  CWebServerGate server;
  klv::foundation::CArrivalGate gate(server);
  // A gate that cannot watch the socket has been logged; the loop ends as at a stop.
  gate.Run(listen_socket);
  return 0;
}

int StartWebServer(void *tables) {
  if (!klv::admin::OpenWebServer(*static_cast<klv::filter::CDecisionTables *>(tables)))
    klv::process::ProcessExit().End(1);
  return WebServerThreadProc(nullptr);
}
