// In-process harness of the binary front ends: a fake decision service that records
// every question, and a connection served by the protocol server's own job on one end
// of a socket pair while the test plays the proxy on the other. Header-only.
#pragma once

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process/settings/ProcessSettings.h"
#include "service/protocols/BinaryProtocols.h"
#include "service/protocols/ContentStep.h"
#include "service/protocols/ListUFP.h"
#include "service/server/ProtocolServer.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/NeutralDecisions.h"
#include "tests/support/WaitUntil.h"

namespace klvtest {

// Denies every URL that names adult.example.com or casino.example.org (as the sample
// installation does) with a fixed block text.
class CFakeDecisions : public CNeutralDecisions {
 public:
  struct Question {
    std::string kind;  // "url" or "lists"
    std::string url, ip, user, groups, data;
    bool hasData = false;
    bool dataEndsWithNul = false;  // a NUL right after data_len bytes
    std::string bmFlags;           // "(none)" for a question without
  };
  struct Fetch {
    std::string url, path, host, ip, user;
    int port = 0;
    bool hasIp = false, hasUser = false;
    std::string bmFlags;  // "(none)" for a download without
  };

  std::string blockText =
      "HTTP/1.0 302 Moved\r\nLocation: http://block.test/cgi-bin/stop?CAT=[fake]\r\n\r\n";
  std::string page;  // what the plain download hands back
  std::atomic<bool> contentBlocks{false};
  std::string contentText = "CONTENT BLOCKED";
  std::atomic<bool> allowDownload{true};

  char *CheckUrl(const klv::service::UrlQuestion &q, int &replyLen) override {
    DataInICAP in;
    in.url = const_cast<char *>(q.url);
    in.client_ip = const_cast<char *>(q.client_ip);
    in.user = const_cast<char *>(q.user);
    in.data = q.data;
    in.data_len = q.data_len;
    DataOutICAP out;
    Decide("url", &in, &out, nullptr);
    replyLen = out.reply_len;
    return out.reply;
  }
  void CheckLists(DataInICAP *in, DataOutICAP *out, const char *bmFlags, CBuf *) override {
    Decide("lists", in, out, bmFlags);
  }
  bool DownloadAndCheck(const tipo_params &p, char *&reply, int &length) override {
    Record(p);
    if (!contentBlocks) return false;
    reply = new char[contentText.size() + 1];
    memcpy(reply, contentText.c_str(), contentText.size() + 1);
    length = static_cast<int>(contentText.size());
    return true;
  }
  void Download(const tipo_params &p, int &size, char *buffer) override {
    Record(p);
    int n = static_cast<int>(page.size()) < size ? static_cast<int>(page.size()) : size;
    memcpy(buffer, page.data(), static_cast<size_t>(n));
    size = n;
  }
  bool AllowDownload() override { return allowDownload; }

  std::vector<Question> Asked() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_asked;
  }
  std::vector<Fetch> Fetched() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fetched;
  }

 private:
  void Decide(const char *kind, DataInICAP *in, DataOutICAP *out, const char *bmFlags) {
    Question q;
    q.kind = kind;
    q.url = in->url ? in->url : "(null)";
    q.ip = in->client_ip ? in->client_ip : "(null)";
    q.user = in->user ? in->user : "(null)";
    q.groups = in->groups ? in->groups : "(null)";
    q.hasData = in->data != nullptr;
    if (in->data) {
      q.data.assign(in->data, static_cast<size_t>(in->data_len));
      q.dataEndsWithNul = in->data[in->data_len] == '\0';
    }
    q.bmFlags = bmFlags ? bmFlags : "(none)";
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_asked.push_back(q);
    }
    bool deny = q.url.find("adult.example.com") != std::string::npos ||
                q.url.find("casino.example.org") != std::string::npos;
    if (!deny) return;
    out->reply = static_cast<char *>(malloc(blockText.size() + 1));
    memcpy(out->reply, blockText.c_str(), blockText.size() + 1);
    out->reply_len = static_cast<int>(blockText.size());
  }
  void Record(const tipo_params &p) {
    Fetch f;
    f.url = p.url ? p.url : "";
    f.path = p.path ? p.path : "";
    f.host = p.host ? p.host : "";
    f.port = p.port;
    f.hasIp = p.client_ip != nullptr;
    f.ip = p.client_ip ? p.client_ip : "";
    f.hasUser = p.user != nullptr;
    f.user = p.user ? p.user : "";
    f.bmFlags = p.bmFlags ? p.bmFlags : "(none)";
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fetched.push_back(f);
  }

  std::mutex m_mutex;
  std::vector<Question> m_asked;
  std::vector<Fetch> m_fetched;
};

// Sets the process up to serve protocol with decisions (downloads off, 3 s waits) and
// puts everything back at the end of the scope.
class CProtocolScope {
 public:
  CProtocolScope(int protocol, klv::service::IRequestDecisions *decisions) {
    cinfo.protocol = protocol;
    klv::service::RegisterBinaryFrontEnds();
    EnsureListUFP();
    klv::service::SetRequestDecisions(decisions);
    g_bDownloadContent = false;
    iserver_set_wait_ms(3000);
  }
  ~CProtocolScope() {
    klv::service::SetRequestDecisions(nullptr);
    cinfo.protocol = 2;
    g_bDownloadContent = true;
    iserver_set_wait_ms(300000);
  }
  CProtocolScope(const CProtocolScope &) = delete;
  CProtocolScope &operator=(const CProtocolScope &) = delete;
};

// One connection served by iserver_connected in its own thread; the test is the peer.
class CServedConnection {
 public:
  CServedConnection() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    iserver_conn *conn = iserver_alloc_conn();
    conn->fd = sv[0];
    peer = sv[1];
    m_server = klvtest::CJoiningThread([conn] { iserver_connected(conn); });
  }
  ~CServedConnection() {
    if (peer >= 0) shutdown(peer, SHUT_RDWR);
    if (m_server.Joinable()) m_server.Join();
    if (peer >= 0) close(peer);
  }
  CServedConnection(const CServedConnection &) = delete;
  CServedConnection &operator=(const CServedConnection &) = delete;

  void Send(const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = send(peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  void HalfClose() { shutdown(peer, SHUT_WR); }
  // Up to n bytes: fewer when the server closes or nothing comes for ms.
  std::string Read(size_t n, int ms = klvtest::kLoadedMachineMs) {
    std::string out;
    char buf[65536];
    while (out.size() < n) {
      pollfd p{peer, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) break;
      size_t want = n - out.size() < sizeof(buf) ? n - out.size() : sizeof(buf);
      ssize_t r = recv(peer, buf, want, 0);
      if (r <= 0) break;
      out.append(buf, static_cast<size_t>(r));
    }
    return out;
  }
  // True when the server closes the connection within ms, having sent nothing more. A
  // server that closes with our bytes still unread makes the kernel reset the connection,
  // which counts as closed too.
  bool ClosedByServer(int ms = klvtest::kLoadedMachineMs) {
    pollfd p{peer, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char c;
    ssize_t r = recv(peer, &c, 1, 0);
    return r == 0 || (r < 0 && errno == ECONNRESET);
  }
  // Ends the peer's side and waits for the server's job to finish.
  void Finish() {
    HalfClose();
    if (m_server.Joinable()) m_server.Join();
  }

  int peer = -1;

 private:
  klvtest::CJoiningThread m_server;
};

inline std::string Hex(const std::string &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

inline std::string U16(uint16_t v) {
  return std::string{static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string U32(uint32_t v) {
  return U16(static_cast<uint16_t>(v >> 16)) + U16(static_cast<uint16_t>(v));
}

}  // namespace klvtest
