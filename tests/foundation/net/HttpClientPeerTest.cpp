// The HTTP client against real peers on 127.0.0.1: Python's http.server as the origin
// and tinyproxy with Basic authentication as the proxy, both started here and always
// stopped.
#include "foundation/net/HttpClient.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/LocalPeer.h"
#include "tests/support/TempDir.h"

namespace {

class HttpPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    webPort = FreeLoopbackPort();
    proxyPort = FreeLoopbackPort();
    ASSERT_TRUE(webPort && proxyPort && webPort != proxyPort);
    // A fixed seed makes the 300000-byte payload the same on each run, and its bytes cover all 256
    // values, so any changed, lost or extra byte fails the comparisons below.
    std::mt19937 rng(7);
    for (int i = 0; i < 300000; ++i) served += static_cast<char>(rng() & 0xFF);
    site.Write("pkg.bin", served);
    site.Write("hello.txt", "hello from the origin\n");

    // The origin serves the site directory on loopback; WaitForPort holds until it accepts, and
    // its log is printed if it never does.
    ASSERT_TRUE(web.Start({"/usr/bin/python3", "-m", "http.server", std::to_string(webPort),
                           "--bind", "127.0.0.1", "--directory", site.Path()},
                          work.File("web.log")));
    ASSERT_TRUE(web.WaitForPort(webPort)) << CTempDir::Read(work.File("web.log"));

    std::string conf = work.Write("tinyproxy.conf", "Port " + std::to_string(proxyPort) +
                                                        "\nListen 127.0.0.1\nTimeout 30\n"
                                                        "MaxClients 10\nAllow 127.0.0.1\n"
                                                        "BasicAuth klvuser s3cret\n"
                                                        "LogLevel Info\n");
    ASSERT_TRUE(proxy.Start({"tinyproxy", "-d", "-c", conf}, work.File("proxy.log")));
    ASSERT_TRUE(proxy.WaitForPort(proxyPort)) << CTempDir::Read(work.File("proxy.log"));
  }

  CTempDir site, work;
  CLocalPeer web, proxy;
  int webPort = 0, proxyPort = 0;
  std::string served;
};

}  // namespace

TEST_F(HttpPeers, DirectRequestsReachTheOrigin) {
  // On success GetInetResponse allocates body and the caller frees it with delete[]; a missing
  // file makes it return false.
  char *body = nullptr;
  ASSERT_TRUE(GetInetResponse("127.0.0.1", webPort, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                              "/hello.txt", body));
  EXPECT_STREQ(body, "hello from the origin\n");
  delete[] body;
  body = nullptr;
  EXPECT_FALSE(GetInetResponse("127.0.0.1", webPort, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                               "/missing.txt", body));
  std::string file = work.File("direct.bin");
  EXPECT_TRUE(GetInetFile("127.0.0.1", webPort, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                          "/pkg.bin", file.c_str()));
  // Whole-content comparison catches truncation or any altered byte in the binary file.
  EXPECT_TRUE(CTempDir::Read(file) == served);
}

TEST_F(HttpPeers, AFileThroughTheAuthenticatingProxyArrivesIntact) {
  std::string file = work.File("proxied.bin");
  // Host and port still name the origin; the proxy host, port and credentials send the request
  // through the proxy, whose log is printed on failure.
  ASSERT_TRUE(GetInetFile("127.0.0.1", webPort, nullptr, nullptr, "127.0.0.1", proxyPort, "klvuser",
                          "s3cret", "/pkg.bin", file.c_str()))
      << CTempDir::Read(work.File("proxy.log"));
  std::string got = CTempDir::Read(file);
  EXPECT_EQ(got.size(), served.size());
  EXPECT_TRUE(got == served);

  char *body = nullptr;
  ASSERT_TRUE(GetInetResponse("127.0.0.1", webPort, nullptr, nullptr, "127.0.0.1", proxyPort,
                              "klvuser", "s3cret", "/hello.txt", body));
  EXPECT_STREQ(body, "hello from the origin\n");
  delete[] body;
}

TEST_F(HttpPeers, AWrongOrMissingProxyPasswordFails) {
  std::string file = work.File("denied.bin");
  // A wrong password and missing credentials are both refused by the proxy, so the download
  // reports failure.
  EXPECT_FALSE(GetInetFile("127.0.0.1", webPort, nullptr, nullptr, "127.0.0.1", proxyPort,
                           "klvuser", "wrong", "/pkg.bin", file.c_str()));
  EXPECT_FALSE(GetInetFile("127.0.0.1", webPort, nullptr, nullptr, "127.0.0.1", proxyPort, nullptr,
                           nullptr, "/pkg.bin", file.c_str()));
  char *body = nullptr;
  EXPECT_FALSE(GetInetResponse("127.0.0.1", webPort, nullptr, nullptr, "127.0.0.1", proxyPort,
                               "klvuser", nullptr, "/hello.txt", body));
  // With a user but a null password the call also fails, and body is left null.
  EXPECT_EQ(body, nullptr);
}
