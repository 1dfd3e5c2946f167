/*
 * Runs the administration web server: OpenWebServer readies profiles, workers and the listening
 * socket, then WebServerThreadProc turns the calling thread into an arrival gate over that socket.
 * For each connection the gate calls CWebServerGate::Begin for a deadline-bound CRequestArrival,
 * and once the request is whole calls HandOver, which wakes an idle worker. That worker's Serve
 * moves the request text out and answers it with ServeConnection. listen_socket, the worker array
 * and the free-worker index are shared between these steps, so OpenWebServer must succeed before
 * the loop runs, and CloseWebServer undoes it.
 */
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
#include "foundation/system/ProgramSettings.h"
#include "process/settings/ProcessExit.h"
#include "process/settings/ProcessSettings.h"
#include "web/accounts/ProfileManager.h"
#include "web/server/BindRetry.h"

// Sized by OpenWebServer to g_nWebServerThreads, or one slot when that is not positive; null
// before that and again after CloseWebServer.
WebThread **g_WebServerThreadArray = nullptr;

namespace {

// One counter set shared by every WebThread, which is why GetStat can be static.
klv::web::CWorkerCounts g_webCounts;

// Stays -1 until bind and listen have both succeeded.
int listen_socket = -1;
// Read and written only by the accept thread.
int nFirstFreeWebServerThreadIdx = 0;
// Atomic because the setters may run on a thread other than the ones that read the values.
std::atomic<int> g_bindWaitMs{10000};
std::atomic<int> g_arrivalMs{klv::admin::kRequestArrivalMs};

// What the accept loop's gate asks of the server: the arrival of each connection and,
// once its request is whole, an idle worker.
class CWebServerGate : public klv::foundation::IArrivalServer {
 public:
  std::unique_ptr<klv::foundation::IArrival> Begin(int, const sockaddr_in &) override {
    // The deadline counts from the accept, not from the last byte, so a client that keeps sending
    // slowly still runs out of time: with 5,000 ms the request must be whole five seconds after
    // the accept.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_arrivalMs);
    return std::make_unique<klv::admin::CRequestArrival>(deadline);
  }

  bool HandOver(int fd, const sockaddr_in &peer,
                std::unique_ptr<klv::foundation::IArrival> arrival) override {
    // The same at-least-one count that OpenWebServer used to size the array, so the search stays
    // within it.
    int count = g_nWebServerThreads > 0 ? g_nWebServerThreads : 1;
    WebThread *chosen =
        klv::web::NextIdleWorker(g_WebServerThreadArray, count, nFirstFreeWebServerThreadIdx);
    if (!chosen) {
      syslog(LOG_ERR,
             "(webserver %d) Error finding a free thread to handle web request. not processed.",
             g_WebPort);
      // False leaves the connection with the gate, which closes it unanswered.
      return false;
    }
    // The descriptor and the arrival holding the request both pass to the worker here.
    chosen->WakeUp(fd, peer, std::move(arrival));
    return true;
  }

  // Polled by the gate; once true, the loop ends and WebServerThreadProc returns 0.
  bool Stopping() override { return g_bStopKelvane; }
};

}  // namespace

WebThread::WebThread() : CWebWorker(g_webCounts) {}

void WebThread::GetStat(int &created, int &used) {
  g_webCounts.Get(created, used);
}

std::unique_ptr<klv::foundation::IArrival> WebServerThread::Serve(
    int fd, const sockaddr_in &peer, std::unique_ptr<klv::foundation::IArrival> arrival) {
  // Holds because Begin made every arrival that this gate hands over.
  auto &request = static_cast<klv::admin::CRequestArrival &>(*arrival);
  klv::admin::ServeConnection(fd, peer.sin_addr.s_addr, request.TakeRequest(), m_tables);
  // Null: no arrival goes back to the frame.
  return nullptr;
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
  // Loading first means a missing or corrupt admin.cfg stops start-up before any thread or socket
  // exists.
  if (!g_ProfileManager.LoadProfiles(profiles.c_str())) {
    syslog(LOG_ERR,
           "Unable to start www manager, admin.cfg file not found or corrupt. Exiting program.");
    return false;
  }
  int count = g_nWebServerThreads > 0 ? g_nWebServerThreads : 1;
  // Value-initialised to nulls, so CloseWebServer's checks skip slots that were never filled.
  if (!g_WebServerThreadArray) g_WebServerThreadArray = new WebThread *[count]();
  for (int i = 0; i < count; ++i) {
    g_WebServerThreadArray[i] = new WebServerThread(tables);
    // A worker whose thread did not start is passed over by the accept loop.
    if (!g_WebServerThreadArray[i]->Start())
      syslog(LOG_ERR, "Unable to start www manager worker %d.", i + 1);
  }
  // The round robin starts again at the first worker.
  nFirstFreeWebServerThreadIdx = 0;

  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    syslog(LOG_ERR, "Unable to start www manager. Exiting program.");
    return false;
  }
  int one = 1;
  // Lets a restart bind the port while connections from an earlier run are still in TIME_WAIT.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // g_ulBindIpLocal is in host byte order, hence htonl.
  address.sin_addr.s_addr = htonl(g_ulBindIpLocal);
  address.sin_port = htons(static_cast<uint16_t>(g_WebPort));
  static const klv::web::CBindRetry kRetry = {
      "Unable to start www manager port busy, waiting up to 5 minutes.", LOG_WARNING, -1,
      "Unable to start www manager. Exiting program."};
  bool retried = false;
  auto tryBind = [s, &address] {
    return bind(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
  };
  if (!klv::web::BindWithRetry(tryBind, kRetry, g_bindWaitMs, &retried)) {
    close(s);
    return false;
  }
  if (listen(s, 5) != 0) {
    syslog(LOG_ERR, "Unable to start www manager. Exiting program.");
    close(s);
    return false;
  }
  // Only after a busy-port warning, so the log shows that the wait ended.
  if (retried) syslog(LOG_ERR, "KELVANE www manager started");
  // Set last, so WebListenSocket stays -1 on every failure path.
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
  // Every worker is told to stop before any is joined, so they wind down together rather than one
  // after another.
  for (int i = 0; i < count; ++i)
    if (g_WebServerThreadArray[i]) g_WebServerThreadArray[i]->Stop();
  for (int i = 0; i < count; ++i) {
    WebThread *worker = g_WebServerThreadArray[i];
    if (!worker) continue;
    worker->WaitEnd();
    delete worker;
  }
  delete[] g_WebServerThreadArray;
  // Reset so that a later OpenWebServer allocates a fresh array.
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
  // WebServerThreadProc is reached only with a bound, listening socket.
  if (!klv::admin::OpenWebServer(*static_cast<klv::filter::CDecisionTables *>(tables)))
    klv::process::ProcessExit().End(1);
  return WebServerThreadProc(nullptr);
}
