#include "auth/server/AuthServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <utility>

#include "auth/server/AuthArrival.h"
#include "auth/server/AuthSSL.h"
#include "auth/server/AuthThread.h"
#include "auth/sessions/Authen.h"
#include "foundation/net/ArrivalGate.h"
#include "foundation/net/BlockingSocket.h"
#include "foundation/sync/Thread.h"
#include "foundation/system/ProgramSettings.h"
#include "process/settings/ProcessExit.h"
#include "process/settings/ProcessSettings.h"
#include "web/server/BindRetry.h"

using klv::foundation::SleepMs;

int g_nAuthServerThreads = 30;
AuthServerThread **g_AuthServerThreadArray = nullptr;

namespace {

CBlockingSocket auth_socket;
std::atomic<int> s_listenFd{-1};
// Read and written only by the accept thread.
int nFirstFreeAuthServerThreadIdx = 0;
std::atomic<int> s_bindWaitMs{10000};
std::atomic<bool> s_stop{false};
std::atomic<bool> s_loopRunning{false};
std::atomic<SSL_CTX *> s_ctx{nullptr};
std::atomic<bool> s_ctxBuilt{false};
std::atomic<int> s_handshakeMs{klv::auth::kAuthHandshakeMs};
std::atomic<int> s_requestMs{klv::auth::kAuthRequestMs};
int s_nWorkers = 0;  // workers in g_AuthServerThreadArray

const char kPlainAuthServerText[] =
    "TLS is off: client certificates are off and there is no etc/serverkey.pem; the "
    "authentication server speaks plain HTTP.";

bool ServerStopping() {
  return g_bStopKelvane.load() || s_stop.load();
}

void CreateWorkers() {
  if (s_nWorkers > 0) return;
  if (g_nAuthServerThreads < 1) g_nAuthServerThreads = 30;
  if (!g_AuthServerThreadArray)
    g_AuthServerThreadArray = new AuthServerThread *[g_nAuthServerThreads]();
  for (int i = 0; i < g_nAuthServerThreads; ++i) {
    g_AuthServerThreadArray[i] = new AuthServerThread;
    g_AuthServerThreadArray[i]->Start();
  }
  s_nWorkers = g_nAuthServerThreads;
  nFirstFreeAuthServerThreadIdx = 0;
}

bool TryBind(int port) {
  try {
    auth_socket.Close();
    // Address reuse, so that a restart binds at once even while connections of the
    // previous run linger in TIME_WAIT on the port.
    auth_socket.Create(1);
    CSockAddr address(g_ulBindIpLocal, static_cast<unsigned short>(port));
    auth_socket.Bind(address);
    auth_socket.Listen();
    s_listenFd = auth_socket.getSocket();
    return true;
  } catch (CBlockingSocketException *e) {
    delete e;
    try {
      auth_socket.Close();
    } catch (CBlockingSocketException *e2) {
      delete e2;
    }
    return false;
  }
}

// Builds the TLS context once and tells the login sessions whether it exists, so that
// redirects say https:// only when the server will really speak TLS. An installation
// with client certificates off and no server key of its own (a new one) needs no TLS:
// one information line says so, where building the context would only log the missing
// key as an error. A key that is there, or client certificates switched on, make the
// context be built as always, and its files' faults are errors.
SSL_CTX *BuildContextOnce() {
  if (!s_ctxBuilt.exchange(true)) {
    SSL_CTX *ctx = nullptr;
    if (!g_Authen.IsClientCertEnabled() &&
        access(KlvInstallPath(kServerKeyFile).c_str(), F_OK) != 0)
      syslog(LOG_INFO, "%s", kPlainAuthServerText);
    else
      ctx = InitSSLContext(true);
    SSL_CTX_free(s_ctx.exchange(ctx));
    g_Authen.SetServerTLS(ctx != nullptr);
  }
  return s_ctx;
}

// What the accept loop's gate asks of the server: the arrival of each connection (over
// TLS when client certificates are on at its accept and a context exists) and, once its
// request is whole, an idle worker.
class CAuthServerGate : public klv::foundation::IArrivalServer {
 public:
  explicit CAuthServerGate(SSL_CTX *ctx) : m_ctx(ctx) {}

  std::unique_ptr<klv::foundation::IArrival> Begin(int fd, const sockaddr_in &) override {
    SSL_CTX *ctx = g_Authen.IsClientCertEnabled() ? m_ctx : nullptr;
    return std::make_unique<klv::auth::CAuthArrival>(ctx, fd, s_handshakeMs, s_requestMs);
  }

  bool HandOver(int fd, const sockaddr_in &peer,
                std::unique_ptr<klv::foundation::IArrival> arrival) override {
    AuthServerThread *worker = klv::web::NextIdleWorker(g_AuthServerThreadArray, s_nWorkers,
                                                        nFirstFreeAuthServerThreadIdx);
    if (!worker) {
      syslog(LOG_ERR,
             "(webserver %d) Error finding a free thread to handle auth request. not processed.",
             g_Authen.GetAuthenPort());
      return false;
    }
    worker->WakeUp(fd, peer, std::move(arrival));
    return true;
  }

  bool Stopping() override { return ServerStopping(); }

 private:
  SSL_CTX *m_ctx;
};

}  // namespace

namespace klv::auth {

void SetAuthBindRetryWaitMs(int ms) {
  s_bindWaitMs = ms;
}

void SetAuthArrivalMs(int handshakeMs, int requestMs) {
  s_handshakeMs = handshakeMs;
  s_requestMs = requestMs;
}

int AuthListenSocket() {
  return s_listenFd;
}

SSL_CTX *AuthSSLContext() {
  return s_ctx;
}

bool OpenAuthServer() {
  static const klv::web::CBindRetry kRetry = {
      "Unable to start auth manager port busy, waiting up to 5 minutes.", LOG_ERR, 0,
      "Unable to start auth manager port busy Exiting program."};
  s_stop = false;
  CreateWorkers();
  const int port = g_Authen.GetAuthenPort();
  bool retried = false;
  if (!klv::web::BindWithRetry([port] { return TryBind(port); }, kRetry, s_bindWaitMs, &retried))
    return false;
  if (retried) syslog(LOG_ERR, "KELVANE auth manager started");
  return true;
}

void CloseAuthServer() {
  s_stop = true;
  int fd = s_listenFd.exchange(-1);
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
  // The accept loop must be out of accept before the descriptor is closed.
  for (int wait = 0; wait < 200 && s_loopRunning; ++wait) SleepMs(25);
  try {
    auth_socket.Close();
  } catch (CBlockingSocketException *e) {
    delete e;
  }
  for (int i = 0; i < s_nWorkers; ++i) {
    for (int wait = 0; wait < 600 && g_AuthServerThreadArray[i]->IsBusy(); ++wait) SleepMs(50);
    g_AuthServerThreadArray[i]->Stop();
  }
  for (int i = 0; i < s_nWorkers; ++i) {
    g_AuthServerThreadArray[i]->WaitEnd();
    delete g_AuthServerThreadArray[i];
    g_AuthServerThreadArray[i] = nullptr;
  }
  s_nWorkers = 0;
  SSL_CTX_free(s_ctx.exchange(nullptr));
  s_ctxBuilt = false;
  g_Authen.SetServerTLS(false);
}

}  // namespace klv::auth

void *StartAuthServer(void *) {
  // The context comes first: once the port accepts, the redirects' scheme is settled.
  BuildContextOnce();
  if (!klv::auth::OpenAuthServer()) klv::process::ProcessExit().End(1);
  return AuthServerThreadProc(nullptr);
}

void *AuthServerThreadProc(void *) {
  SSL_CTX *ctx = BuildContextOnce();
  const int listenFd = s_listenFd;
  s_loopRunning = true;
  struct Running {
    ~Running() { s_loopRunning = false; }
  } running;
  CAuthServerGate server(ctx);
  klv::foundation::CArrivalGate gate(server);
  // A gate that cannot watch the socket has been logged; the loop ends as at a stop.
  gate.Run(listenFd);
  return nullptr;
}
