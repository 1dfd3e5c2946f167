// ReporterProtocolFunction: one connection of the log server, served by
// ServeReporterStream; g_pLogThreadPool, the log server's pool.
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "foundation/containers/Buf.h"
#include "foundation/net/ByteStream.h"
#include "foundation/net/SocketThreadPool.h"
#include "process/logs/StopLog.h"
#include "process/settings/Config.h"
#include "updates/logserver/LogManager.h"
#include "updates/logserver/ReporterProtocol.h"
#include "web/accounts/ProfileManager.h"

CSocketThreadPool *g_pLogThreadPool = nullptr;

namespace {

// Pause after a refused login, so that passwords cannot be tried at line rate.
std::atomic<int> g_badUserDelayMs{1000};

void Answer(CBuf &answer, const char *text) {
  answer.BufConcat(text, strlen(text));
}

}  // namespace

namespace klv::updates {

void SetBadUserDelayMs(int ms) {
  g_badUserDelayMs = ms > 0 ? ms : 0;
}

}  // namespace klv::updates

int ReporterProtocolFunction(ThreadCon *con) {
  return ServeReporterStream(con->socket, con);
}

int ServeReporterStream(klv::foundation::IByteStream &stream, ThreadCon *con) {
  CReporterProtocol protocol;
  protocol.SetCrypt(g_Config.CryptReporterProtocol());
  // Requests carry no data: nothing larger is taken before the login is checked.
  protocol.SetMaxLength(CReporterProtocol::kMaxRequestBody);
  CBuf request, answer;
  request.BufAlloc();
  answer.BufAlloc();
  while (!con->end.load()) {
    int r = protocol.Read(stream, request);
    if (r == 0) break;
    if (r < 0) {
      if (r != -1) syslog(LOG_ERR, "LogServer: bad request frame (%d), connection closed.", r);
      ++con->failed;
      break;
    }
    answer.SetZero();
    if (!protocol.SetBufAndParseRequest(request)) {
      Answer(answer, "BadCommand\n");
      ++con->failed;
    } else {
      char user[255], password[255];
      protocol.GetUser(user, sizeof user);
      protocol.GetPasswd(password, sizeof password);
      bool allowed = g_ProfileManager.CheckUserInProfile(user, password, "Reports_operator");
      memset(password, 0, sizeof password);
      if (!allowed) {
        usleep(static_cast<useconds_t>(g_badUserDelayMs.load()) * 1000);
        Answer(answer, "BadUser\n");
        ++con->failed;
      } else {
        char p0[255], p1[255];
        protocol.GetParam(0, p0, sizeof p0);
        protocol.GetParam(1, p1, sizeof p1);
        bool ok = false;
        switch (protocol.GetMsgType()) {
          case CReporterProtocol::kGetLog:
            ok = g_LogManager.GetLogs(p0, strtoll(p1, nullptr, 10), answer);
            break;
          case CReporterProtocol::kGetMonitor: {
            char *copy = nullptr;
            int size = g_RequestLog.GetCopyBuffer(copy);
            ok = g_LogManager.GetMonitorFromCopy(copy, size, answer);
            delete[] copy;
            break;
          }
          case CReporterProtocol::kGetKelvaneFile:
            ok = g_LogManager.GetKelvaneFile(p0, answer);
            break;
        }
        if (ok) {
          ++con->served;
        } else {
          answer.SetZero();
          Answer(answer, "ServerError\n");
          ++con->failed;
        }
      }
    }
    request.BufAlloc();
    if (protocol.Write(stream, answer) <= 0) break;
    answer.BufAlloc();
  }
  return 0;
}
