// The content downloads against real peers on 127.0.0.1: Python's http.server as the
// origin and tinyproxy (with Basic authentication) as the update settings' proxy.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "foundation/net/HttpClient.h"
#include "service/decision/ContentDownload.h"
#include "tests/service/decision/SampleDaemon.h"
#include "tests/support/LocalPeer.h"
#include "updates/settings/DistFile.h"
#include "updates/settings/Updates.h"

namespace {

// Fixture that loads the sample daemon and serves two pages from a temporary directory over a
// loopback HTTP server on a free port. Each test builds its request with Params, whose strings are
// fixture members, so the returned pointers stay valid only until the next Params call.
class ContentDownloadPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon.Load();
    // Set before any download so the checking download forms its block reply for this protocol,
    // which the first test expects as a bare "302 Moved" redirect.
    cinfo.protocol = 5;  // PIX: the checking download's protocol
    webPort = FreeLoopbackPort();
    ASSERT_NE(webPort, 0);
    site.Write("adult.html", "<html><body>porn xxx hardcore porn</body></html>\n");
    site.Write("school.html", "<html><body>lessons and homework</body></html>\n");
    ASSERT_TRUE(web.Start({"/usr/bin/python3", "-m", "http.server", std::to_string(webPort),
                           "--bind", "127.0.0.1", "--directory", site.Path()},
                          work.File("web.log")));
    // The server log is printed on failure, so a server that never opened its port shows why.
    ASSERT_TRUE(web.WaitForPort(webPort)) << CTempDir::Read(work.File("web.log"));
    // A two-second network time-out keeps the refused and silent cases short; TearDown sets it
    // back to 0.
    klv::foundation::SetInetTimeoutLimit(2);
  }
  void TearDown() override {
    klv::foundation::SetInetTimeoutLimit(0);
    // Puts the update settings back without proxy or credentials, because the proxy test changes
    // this global and the next test must not inherit it.
    g_Updates.SetData(3600, 1, 0, 24, "mon", 1, false, "", 0, 30, 300, 20, false, "", "");
  }
  // The tipo_params fields point into m_url, m_path and m_host, so a second call rewrites what an
  // earlier result points to.
  tipo_params Params(const std::string &path, int port) {
    m_url = "http://127.0.0.1:" + std::to_string(port) + path;
    m_path = path;
    m_host = "127.0.0.1";
    tipo_params p;
    p.url = &m_url[0];
    p.path = &m_path[0];
    p.host = &m_host[0];
    p.port = port;
    return p;
  }
  std::string m_url, m_path, m_host;
  klvtest::CSampleDaemon daemon;
  CTempDir site, work;
  CLocalPeer web;
  int webPort = 0;
};

TEST_F(ContentDownloadPeer, ACheckingDownloadOfDeniedContentGivesTheBlockAnswer) {
  char *reply = nullptr;
  int length = 0;
  // The reply is released with delete[] below, so it belongs to the caller once the call returns
  // true.
  ASSERT_TRUE(daemon.Decisions().DownloadAndCheck(Params("/adult.html", webPort), reply, length));
  std::string answer(reply, static_cast<size_t>(length));
  delete[] reply;
  EXPECT_EQ(answer.compare(0, 18, "HTTP/1.0 302 Moved"), 0) << answer;
  EXPECT_NE(answer.find("RULE=[DenyAdult]"), std::string::npos) << answer;
  // The block answer carries the requested URL, which starts with the loopback address and port.
  EXPECT_NE(answer.find("&URL=http://127.0.0.1:"), std::string::npos);

  reply = nullptr;
  // An allowed page gives false and leaves reply at null, so there is nothing to free.
  EXPECT_FALSE(daemon.Decisions().DownloadAndCheck(Params("/school.html", webPort), reply, length));
  EXPECT_EQ(reply, nullptr);
}

TEST_F(ContentDownloadPeer, ThePlainDownloadHandsBackTheRawReply) {
  char buffer[4096];
  int size = sizeof(buffer);
  // size goes in as the buffer capacity and comes back as the count of bytes received; the reply
  // keeps its status line as well as the body.
  EXPECT_TRUE(bajarContenido(Params("/school.html", webPort), size, buffer));
  std::string got(buffer, static_cast<size_t>(size));
  EXPECT_EQ(got.compare(0, 9, "HTTP/1.0 "), 0) << got;
  EXPECT_NE(got.find("lessons and homework"), std::string::npos);
}

TEST_F(ContentDownloadPeer, RefusedOrSilentOriginsGiveFailure) {
  // A fresh free port has no listener, so the connection is refused.
  int refused = FreeLoopbackPort();
  char *reply = nullptr;
  int length = 0;
  EXPECT_FALSE(daemon.Decisions().DownloadAndCheck(Params("/adult.html", refused), reply, length));
  char buffer[4096];
  int size = sizeof(buffer);
  // The plain download still returns true on a refused connection but reports zero bytes, so a
  // caller must look at size rather than the result.
  EXPECT_TRUE(bajarContenido(Params("/adult.html", refused), size, buffer));
  EXPECT_EQ(size, 0);

  // A listener that never answers: the read time-out ends the download.
  int silent = FreeLoopbackPort();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(silent));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
  // The kernel completes the handshake for a listening socket, so the connect succeeds, yet no
  // byte ever comes back; only the read time-out from SetUp ends the download.
  ASSERT_EQ(listen(fd, 4), 0);
  EXPECT_FALSE(daemon.Decisions().DownloadAndCheck(Params("/adult.html", silent), reply, length));
  close(fd);
}

TEST_F(ContentDownloadPeer, DownloadsGoThroughTheUpdateProxyWithItsCredentials) {
  int proxyPort = FreeLoopbackPort();
  // Basic authentication with the same user and password that the update settings get below.
  std::string conf = work.Write("tinyproxy.conf", "Port " + std::to_string(proxyPort) +
                                                      "\nListen 127.0.0.1\nTimeout 30\n"
                                                      "MaxClients 10\nAllow 127.0.0.1\n"
                                                      "BasicAuth klvuser s3cret\nLogLevel Info\n");
  CLocalPeer proxy;
  ASSERT_TRUE(proxy.Start({"tinyproxy", "-d", "-c", conf}, work.File("proxy.log")));
  ASSERT_TRUE(proxy.WaitForPort(proxyPort)) << CTempDir::Read(work.File("proxy.log"));

  g_Updates.SetData(3600, 1, 0, 24, "mon", 1, true, "127.0.0.1", proxyPort, 30, 300, 20, true,
                    "klvuser", "s3cret");
  char *reply = nullptr;
  int length = 0;
  ASSERT_TRUE(daemon.Decisions().DownloadAndCheck(Params("/adult.html", webPort), reply, length))
      << CTempDir::Read(work.File("proxy.log"));
  delete[] reply;
  // The proxy log naming the path shows the request went through the proxy rather than straight to
  // the origin.
  EXPECT_NE(CTempDir::Read(work.File("proxy.log")).find("/adult.html"), std::string::npos)
      << CTempDir::Read(work.File("proxy.log"));
  // The proxy refuses a wrong password: nothing arrives, the request is judged on its URL.
  g_Updates.SetData(3600, 1, 0, 24, "mon", 1, true, "127.0.0.1", proxyPort, 30, 300, 20, true,
                    "klvuser", "wrong");
  char buffer[4096];
  int size = sizeof(buffer);
  // The result is ignored; only the absence of the page text matters.
  bajarContenido(Params("/adult.html", webPort), size, buffer);
  std::string got(buffer, static_cast<size_t>(size));
  // With the wrong password the buffer holds no page body, so no word of the adult page may
  // appear.
  EXPECT_EQ(got.find("porn"), std::string::npos) << got;
  proxy.Stop();
}

}  // namespace
