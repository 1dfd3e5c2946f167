// ReporterProtocolFunction: one request of a log-server connection; ServeReporterStream,
// the requests of a byte stream served the same way; the rule by which the log server's
// pool knows that a request frame has arrived; g_pLogThreadPool, the log server's pool.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "foundation/containers/Buf.h"
#include "foundation/net/ByteStream.h"
#include "foundation/sync/Thread.h"
#include "process/logs/StopLog.h"
#include "process/settings/Config.h"
#include "updates/logserver/LogManager.h"
#include "updates/logserver/ReporterProtocol.h"
#include "web/accounts/ProfileManager.h"
#include "web/server/SocketThreadPool.h"

std::atomic<CSocketThreadPool *> g_pLogThreadPool{nullptr};

namespace {

// Pause after a refused login, so that passwords cannot be tried at line rate.
std::atomic<int> g_badUserDelayMs{klv::updates::kBadUserDelayMs};
const char kBadUser[] = "BadUser\n";

void Answer(CBuf &answer, const char *text) {
  answer.BufConcat(text, strlen(text));
}

// Answers the frame in con->request on stream; sets con->keep when the connection is to
// wait for its next request.
void AnswerRequest(klv::foundation::IByteStream &stream, ThreadCon *con) {
  CReporterProtocol protocol;
  protocol.SetCrypt(g_Config.CryptReporterProtocol());
  // Requests carry no data: nothing larger is taken before the login is checked.
  protocol.SetMaxLength(CReporterProtocol::kMaxRequestBody);
  std::string message;
  int r = protocol.ParseFrame(con->request.data(), con->request.size(), message);
  if (r < 0) {
    syslog(LOG_ERR, "LogServer: bad request frame (%d), connection closed.", r);
    ++con->failed;
    return;
  }
  CBuf answer;
  answer.BufAlloc();
  if (!protocol.ParseRequest(message.data(), message.size())) {
    Answer(answer, "BadCommand\n");
    ++con->failed;
  } else {
    char user[255], password[255];
    protocol.GetUser(user, sizeof user);
    protocol.GetPasswd(password, sizeof password);
    bool allowed = g_ProfileManager.CheckUserInProfile(user, password, "Reports_operator");
    memset(password, 0, sizeof password);
    if (!allowed) {
      ++con->failed;
      int pause = g_badUserDelayMs.load();
      if (pause > 0) {
        // The pause is this client's alone: its answer goes out after it, while the
        // connection waits without a worker.
        std::string frame;
        if (!protocol.BuildFrame(kBadUser, sizeof kBadUser - 1, frame)) return;
        con->later = std::move(frame);
        con->laterMs = pause;
        con->keep = !con->end.load();
        return;
      }
      Answer(answer, kBadUser);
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
  if (protocol.Write(stream, answer) <= 0) return;
  // The next request on this connection arrives at the pool's gate, without a worker.
  con->keep = !con->end.load();
}

}  // namespace

namespace klv::updates {

void SetBadUserDelayMs(int ms) {
  g_badUserDelayMs = ms > 0 ? ms : 0;
}

}  // namespace klv::updates

long ReporterRequestLength(const char *data, size_t length) {
  static const char kMarker[4] = {'0', 0, '0', 0};
  if (memcmp(data, kMarker, std::min<size_t>(length, sizeof kMarker)) != 0) return -1;
  if (length < 8) return 0;
  const unsigned char *size = reinterpret_cast<const unsigned char *>(data) + 4;
  uint32_t body = (static_cast<uint32_t>(size[0]) << 24) | (static_cast<uint32_t>(size[1]) << 16) |
                  (static_cast<uint32_t>(size[2]) << 8) | size[3];
  if (body > CReporterProtocol::kMaxRequestBody) return -1;
  size_t frame = 8 + static_cast<size_t>(body) + 4;
  return length >= frame ? static_cast<long>(frame) : 0;
}

void SetReporterRequests(CSocketThreadPool &pool) {
  pool.SetRequestRule(ReporterRequestLength, kLogServerIdleMs, kLogServerArrivalMs);
}

int ReporterProtocolFunction(ThreadCon *con) {
  AnswerRequest(con->socket, con);
  return 0;
}

int ServeReporterStream(klv::foundation::IByteStream &stream, ThreadCon *con) {
  std::string pending;
  char piece[4096];
  for (;;) {
    long length = pending.empty() ? 0 : ReporterRequestLength(pending.data(), pending.size());
    if (length == 0) {
      int n = 0;
      try {
        n = stream.Read(piece, sizeof piece, CReporterProtocol::kTimeout);
      } catch (CBlockingSocketException *e) {
        // A request that does not arrive in time is dropped unanswered, as at the gate.
        delete e;
        return 0;
      }
      if (n > 0) {
        pending.append(piece, static_cast<size_t>(n));
        continue;
      }
      // The end of the stream: nothing more to answer, or a frame cut short to refuse.
      if (pending.empty()) return 0;
      length = -1;
    }
    size_t take = length < 0 ? pending.size() : static_cast<size_t>(length);
    con->request = pending.substr(0, take);
    pending.erase(0, take);
    con->keep = false;
    con->later.clear();
    AnswerRequest(stream, con);
    if (!con->later.empty()) {
      // A stream has no gate to wait at: the pause is spent here.
      klv::foundation::SleepMs(con->laterMs);
      try {
        if (stream.Write(con->later.data(), static_cast<int>(con->later.size()),
                         CReporterProtocol::kTimeout) != static_cast<int>(con->later.size()))
          return 0;
      } catch (CBlockingSocketException *e) {
        delete e;
        return 0;
      }
    }
    if (!con->keep) return 0;
  }
}
