#include "foundation/net/HttpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/system/Stat.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

// A one-connection HTTP server on 127.0.0.1 that records the request bytes (header
// and a Content-Length body) and answers with the given reply pieces. Every wait is
// bounded; a test that sends nothing leaves the recorder with "<none>".
class CRecorder {
 public:
  // Port 0 lets the kernel choose; the port is read back before the thread starts, so Port() is
  // valid once the constructor returns. acceptMs bounds the wait for a client.
  explicit CRecorder(std::vector<std::string> reply, int acceptMs = klvtest::kLoadedMachineMs)
      : m_reply(std::move(reply)) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    listen(m_fd, 5);
    socklen_t len = sizeof(a);
    getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = klvtest::CJoiningThread([this, acceptMs] { Serve(acceptMs); });
  }
  // Joining before closing the listener keeps Serve from polling a descriptor that is already
  // closed.
  ~CRecorder() {
    if (m_thread.Joinable()) m_thread.Join();
    close(m_fd);
  }
  int Port() const { return m_port; }
  // The recorded request, once the exchange has ended.
  std::string Request() {
    // The join makes m_request final; without it the read would race with Serve.
    if (m_thread.Joinable()) m_thread.Join();
    return m_request;
  }

 private:
  // True only when poll reports the descriptor ready; a timeout (0) and an error (-1) both give
  // false.
  static bool Wait(int fd, short events, int ms) {
    pollfd p = {fd, events, 0};
    return poll(&p, 1, ms) == 1;
  }
  void Serve(int acceptMs) {
    m_request = "<none>";
    if (!Wait(m_fd, POLLIN, acceptMs)) return;
    int c = accept(m_fd, nullptr, nullptr);
    if (c < 0) return;
    m_request.clear();
    char buf[4096];
    // need stays npos until the blank line is seen, then becomes header size plus Content-Length:
    // a blank line at index 36 with Content-Length: 5 gives 36 + 4 + 5 = 45 bytes.
    size_t need = std::string::npos;
    while (m_request.size() < need && Wait(c, POLLIN, klvtest::kLoadedMachineMs)) {
      ssize_t n = recv(c, buf, sizeof(buf), 0);
      if (n <= 0) break;
      m_request.append(buf, static_cast<size_t>(n));
      size_t end = m_request.find("\r\n\r\n");
      // need is fixed once, and the cl < end check ignores a Content-Length that only appears in
      // the body.
      if (end != std::string::npos && need == std::string::npos) {
        size_t cl = m_request.find("Content-Length: ");
        need = end + 4 +
               (cl != std::string::npos && cl < end ? std::stoul(m_request.substr(cl + 16)) : 0);
      }
    }
    // The reply starts only after the request is complete or the client has been silent for
    // kLoadedMachineMs.
    for (const std::string &piece : m_reply) {
      if (piece == "<pause>") {
        // A 100 ms gap lets the client see the pieces arrive apart in time.
        usleep(100000);
        continue;
      }
      if (piece == "<silence>") {
        Wait(c, POLLIN, 5000);  // until the client gives up
        continue;
      }
      // MSG_NOSIGNAL keeps a client that has already gone from raising SIGPIPE in the test
      // process.
      send(c, piece.data(), piece.size(), MSG_NOSIGNAL);
    }
    close(c);
  }

  int m_fd = -1, m_port = 0;
  std::vector<std::string> m_reply;
  std::string m_request;
  klvtest::CJoiningThread m_thread;
};

// No Content-Length, so the body runs to the close and reads as "body text".
const char *kOk = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nbody text";

// Runs one GetInetResponse, either directly at the recorder or with the recorder as proxy for
// origin srv:10237, which is never contacted, and returns the recorded request. ok and body, when
// given, receive the result and the body text, "<null>" when none was allocated.
std::string Response(CRecorder &r, const char *user, const char *password, const char *proxyUser,
                     const char *proxyPassword, bool viaProxy, const char *path, bool *ok = nullptr,
                     std::string *body = nullptr) {
  char *b = nullptr;
  bool result = viaProxy ? GetInetResponse("srv", 10237, user, password, "127.0.0.1", r.Port(),
                                           proxyUser, proxyPassword, path, b)
                         : GetInetResponse("127.0.0.1", r.Port(), user, password, nullptr, 0,
                                           proxyUser, proxyPassword, path, b);
  if (ok) *ok = result;
  if (body) *body = b ? b : "<null>";
  delete[] b;
  return r.Request();
}

}  // namespace

TEST(HttpClient, RequestBytesAreExact) {
  // Through a proxy the request line carries the absolute URL and Host names the origin; user and
  // proxy credentials each become a Basic header, and even a null password still yields one.
  struct Case {
    const char *user, *password, *proxyUser, *proxyPassword;
    bool viaProxy;
    const char *expected;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, false,
       "GET /cgi-bin/x?a=1 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
      {nullptr, nullptr, nullptr, nullptr, true,
       "GET http://srv:10237/cgi-bin/x?a=1 HTTP/1.0\r\nHost: srv\r\n\r\n"},
      {"u", "p", "pu", "pp", true,
       "GET http://srv:10237/cgi-bin/x?a=1 HTTP/1.0\r\nHost: srv\r\n"
       "Authorization: Basic dTpw\r\nProxy-Authorization: Basic cHU6cHA=\r\n\r\n"},
      {"u", nullptr, "pu", nullptr, false,
       "GET /cgi-bin/x?a=1 HTTP/1.0\r\nHost: 127.0.0.1\r\n"
       "Authorization: Basic dTo=\r\nProxy-Authorization: Basic cHU6\r\n\r\n"},
  };
  for (const auto &c : cases) {
    CRecorder r({kOk});
    bool ok = false;
    std::string body;
    EXPECT_EQ(Response(r, c.user, c.password, c.proxyUser, c.proxyPassword, c.viaProxy,
                       "/cgi-bin/x?a=1", &ok, &body),
              c.expected);
    EXPECT_TRUE(ok);
    EXPECT_EQ(body, "body text");
  }
}

TEST(HttpClient, GetInetResponseJudgesTheReply) {
  std::string big = "HTTP/1.0 200 OK\r\n\r\n" + std::string(5000, 'b');
  // Cases: a 200 with no body fails and gives no body; HTTP/1.1 is accepted; a 302 fails; a blank
  // line sent after a pause is still found; garbage or no reply fails; and a 5000-byte body is cut
  // so that the reply kept is 4096 bytes, 19 of them header, leaving 4077.
  struct Case {
    std::vector<std::string> reply;
    bool ok;
    std::string body;
  } cases[] = {
      {{"HTTP/1.0 200 OK\r\nX: y\r\n\r\n"}, false, "<null>"},
      {{"HTTP/1.1 200 OK\r\n\r\nhello"}, true, "hello"},
      {{"HTTP/1.0 302 Found\r\nLocation: /x\r\n\r\nmoved"}, false, "<null>"},
      {{"HTTP/1.0 200 OK\r\n", "<pause>", "\r\nlate"}, true, "late"},
      {{"garbage"}, false, "<null>"},
      {{}, false, "<null>"},
      {{big}, true, std::string(4096 - 19, 'b')},
  };
  for (const auto &c : cases) {
    CRecorder r(c.reply);
    // ok starts true so that a false result shows as a change.
    bool ok = true;
    std::string body;
    Response(r, nullptr, nullptr, nullptr, nullptr, false, "/", &ok, &body);
    EXPECT_EQ(ok, c.ok) << c.reply.size();
    EXPECT_EQ(body, c.body);
  }
}

TEST(HttpClient, UnsafeOrOversizedRequestsAreNeverSent) {
  std::string longPath = "/" + std::string(4100, 'a');
  std::string longUser(1100, 'u');
  // CR or LF in the path or host, a 4100-character path, an 1100-character user, and a null host
  // or path are each refused before connecting.
  struct Case {
    const char *host, *path, *user;
  } cases[] = {
      {"127.0.0.1", "/a\r\nX-Injected: 1", nullptr},
      {"127.0.0.1", "/a\nb", nullptr},
      {"127.0.0.1\r\nX: y", "/", nullptr},
      {"127.0.0.1", longPath.c_str(), nullptr},
      {"127.0.0.1", "/", longUser.c_str()},
      {nullptr, "/", nullptr},
      {"127.0.0.1", nullptr, nullptr},
  };
  for (const auto &c : cases) {
    // Nothing should connect, so a 300 ms accept wait keeps each case short.
    CRecorder r({kOk}, 300);
    // body starts non-null, so the check below proves the call sets it to null on failure.
    char *body = new char[4];
    EXPECT_FALSE(
        GetInetResponse(c.host, r.Port(), c.user, "p", nullptr, 0, nullptr, nullptr, c.path, body));
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(r.Request(), "<none>");
  }
}

TEST(HttpClient, GetInetFileChecksTheAnnouncedLength) {
  CTempDir tmp;
  std::string file = tmp.File("out.bin");
  std::string ninety(90, 'n');
  // Cases: a body shorter than its Content-Length fails but keeps the partial file; a length in a
  // header split across a pause is still found; with no length everything up to the close is kept;
  // a 404 leaves nothing to read; and a Content-Length line after the blank line is plain body.
  struct Case {
    std::vector<std::string> reply;
    bool ok;
    std::string content;
  } cases[] = {
      {{"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + ninety}, false, ninety},
      {{"HTTP/1.0 200 OK\r\nContent-Length: 90\r\n\r\n", "<pause>", ninety}, true, ninety},
      {{"HTTP/1.0 200 OK\r\n\r\n" + ninety, "<pause>", "more"}, true, ninety + "more"},
      {{"HTTP/1.0 200 OK\r\n", "<pause>", "Content-Length: 3\r\n\r\nabc"}, true, "abc"},
      {{"HTTP/1.0 404 Not Found\r\n\r\nnope"}, false, ""},
      {{"HTTP/1.0 200 OK\r\n\r\nContent-Length: 9\r\n"}, true, "Content-Length: 9\r\n"},
  };
  for (const auto &c : cases) {
    // Removing the file first makes each case's content depend only on its own reply.
    unlink(file.c_str());
    CRecorder r(c.reply);
    EXPECT_EQ(GetInetFile("127.0.0.1", r.Port(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                          "/pkg", file.c_str()),
              c.ok)
        << c.content.size();
    EXPECT_EQ(CTempDir::Read(file), c.content);
  }
}

TEST(HttpClient, GetInetFileSendsExtraHeadersAndRecordsSizes) {
  CTempDir tmp;
  std::string file = tmp.File("out.bin");
  CRecorder r({"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n12345"});
  EXPECT_TRUE(GetInetFile("127.0.0.1", r.Port(), "u", "p", nullptr, 0, nullptr, nullptr, "/f",
                          file.c_str(), "X-A: 1\r\nX-B: 2\r\n", 0));
  // The extra headers go after Host and before Authorization, in the order given.
  EXPECT_EQ(r.Request(),
            "GET /f HTTP/1.0\r\nHost: 127.0.0.1\r\nX-A: 1\r\nX-B: 2\r\n"
            "Authorization: Basic dTpw\r\n\r\n");
  // Both counters in g_Stat end at 5, the body length of this download.
  EXPECT_EQ(g_Stat.GetUploadBytes(), 5u);
  EXPECT_EQ(g_Stat.GetUploadBytesRec(), 5u);

  // Extra headers that would smuggle in a second request, end in a bare LF, lack the final CRLF,
  // or are only a blank line are refused before connecting.
  const char *bad[] = {"X-A: 1\r\n\r\nGET /evil HTTP/1.0\r\n", "X-A: 1\n", "X-A: 1", "\r\n"};
  for (const char *extra : bad) {
    CRecorder none({"HTTP/1.0 200 OK\r\n\r\nx"}, 300);
    EXPECT_FALSE(GetInetFile("127.0.0.1", none.Port(), nullptr, nullptr, nullptr, 0, nullptr,
                             nullptr, "/f", file.c_str(), extra, 0));
    EXPECT_EQ(none.Request(), "<none>");
  }
}

TEST(HttpClient, PutInetFileSendsTheFileAndWantsStatus201) {
  CTempDir tmp;
  std::string file = tmp.Write("up.txt", "hello");
  struct Case {
    const char *reply;
    bool ok;
  } cases[] = {{"HTTP/1.0 201 Created\r\n\r\n", true}, {"HTTP/1.0 200 OK\r\n\r\n", false}};
  for (const auto &c : cases) {
    CRecorder r({c.reply});
    EXPECT_EQ(PutInetFile("127.0.0.1", r.Port(), "u", "p", nullptr, 0, nullptr, nullptr, "/up",
                          file.c_str()),
              c.ok);
    EXPECT_EQ(r.Request(),
              "PUT /up HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic dTpw\r\n"
              "Content-Length: 5\r\n\r\nhello");
  }
  // A file that does not exist fails the upload before any connection is made.
  CRecorder none({"HTTP/1.0 201 Created\r\n\r\n"}, 300);
  EXPECT_FALSE(PutInetFile("127.0.0.1", none.Port(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                           "/up", tmp.File("missing").c_str()));
  EXPECT_EQ(none.Request(), "<none>");
}

TEST(HttpClient, GetInetFullResponseFillsTheCallersBuffer) {
  const std::string reply = "HTTP/1.0 200 OK\r\n\r\n0123456789";
  {
    CRecorder r({reply});
    char buf[10];
    // size goes in as the buffer capacity and comes out as the bytes stored; a 10-byte buffer gets
    // the first 10 bytes of the raw reply, status line included.
    int size = sizeof(buf);
    GetInetFullResponse("127.0.0.1", r.Port(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, "/",
                        size, buf);
    EXPECT_EQ(size, 10);
    EXPECT_EQ(std::string(buf, 10), reply.substr(0, 10));
  }
  {
    CRecorder r({reply});
    char buf[100];
    int size = sizeof(buf);
    GetInetFullResponse("127.0.0.1", r.Port(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, "/",
                        size, buf);
    // The whole raw reply, header included, fits in 100 bytes.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(size)), reply);
  }
  {
    CRecorder r({reply}, 300);
    char buf[100];
    int size = sizeof(buf);
    // A CR in the path refuses the request and sets size to 0.
    GetInetFullResponse("127.0.0.1", r.Port(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                        "/a\rb", size, buf);
    EXPECT_EQ(size, 0);
  }
}

TEST(HttpClient, ASilentServerOrAClosedPortFails) {
  // SetInetTimeoutLimit(1) shortens the client's wait so it gives up while the recorder is still
  // silent; 0 is set back afterwards.
  klv::foundation::SetInetTimeoutLimit(1);
  {
    CRecorder r({"<silence>"});
    char *body = nullptr;
    EXPECT_FALSE(GetInetResponse("127.0.0.1", r.Port(), nullptr, nullptr, nullptr, 0, nullptr,
                                 nullptr, "/", body));
  }
  klv::foundation::SetInetTimeoutLimit(0);
  int port;
  {
    // The recorder leaves scope after its 1 ms accept wait and closes its listener, so connecting
    // to that port then fails.
    CRecorder r({}, 1);
    port = r.Port();
  }
  char *body = nullptr;
  EXPECT_FALSE(GetInetResponse("127.0.0.1", port, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                               "/", body));
}
