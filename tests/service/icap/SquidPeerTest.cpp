// squid 5 with the daemon as its ICAP service: REQMOD for URLs, RESPMOD with a preview
// for content, and a local origin server.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/LocalPeer.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/SquidPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDaemon.h"

namespace {

TEST(SquidPeer, DeniedUrlsAndContentGetTheBlockPageAllowedOnesAreServed) {
  KLV_NEED_PROGRAMS("squid", "curl", "python3");
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  CTestDaemon daemon;
  ASSERT_TRUE(daemon.Start(inst));
  ASSERT_TRUE(daemon.WaitForLog("KELVANE started successfully.")) << daemon.Log();
  ASSERT_TRUE(daemon.WaitForPort(inst.filterPort));

  CTempDir site;
  site.Write("ok.html", "<html><body>Welcome to a calm page about gardens</body></html>\n");
  site.Write("bad.html", "<html><body>porn porn xxx porn pictures</body></html>\n");
  int originPort = FreeLoopbackPort();
  CLocalPeer origin;
  ASSERT_TRUE(origin.Start({"python3", "-m", "http.server", std::to_string(originPort), "--bind",
                            "127.0.0.1", "--directory", site.Path()}));
  ASSERT_TRUE(origin.WaitForPort(originPort));

  std::string icap = "icap://127.0.0.1:" + std::to_string(inst.filterPort);
  CSquidPeer squid;
  ASSERT_TRUE(squid.Start(icap + "/reqmod", icap + "/respmod")) << squid.Log();

  // A denied URL is redirected before squid looks its host up.
  std::string head = CurlThroughProxy(squid.ProxyUrl(), "http://adult.example.com/x");
  EXPECT_EQ(head.compare(0, 13, "HTTP/1.1 302 "), 0) << head << squid.Log();
  EXPECT_NE(head.find("/cgi-bin/stop?CAT=[pornography"), std::string::npos) << head;
  EXPECT_NE(head.find(":" + std::to_string(inst.adminPort) + "/cgi-bin/stop?"), std::string::npos);

  std::string origin_url = "http://127.0.0.1:" + std::to_string(originPort);
  std::string body;
  head = CurlThroughProxy(squid.ProxyUrl(), origin_url + "/ok.html", &body);
  EXPECT_EQ(head.compare(0, 15, "HTTP/1.1 200 OK"), 0) << head;
  EXPECT_EQ(body, "<html><body>Welcome to a calm page about gardens</body></html>\n");

  // A text page with denied content is replaced through RESPMOD with a preview.
  head = CurlThroughProxy(squid.ProxyUrl(), origin_url + "/bad.html", &body);
  EXPECT_EQ(body.find("porn porn"), std::string::npos) << body;
  EXPECT_NE(body.find("/cgi-bin/stop?CAT=[pornography"), std::string::npos) << head << body;

  squid.Stop();
  EXPECT_EQ(daemon.Stop(), 15) << daemon.Log();
}

}  // namespace
