// squid 5 with the sample installation's ICAP settings (sample/proxy/squid-kelvane.conf)
// in front of the daemon: what a browser sees through it of block answers and of
// requests with large heads, with curl's own exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/LocalPeer.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RecordingHttpServer.h"
#include "tests/support/SquidPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDaemon.h"

namespace {

// curl through the proxy: its exit status and what it wrote (args decide what).
ProgramResult Curl(const std::string &proxy, const std::vector<std::string> &args) {
  std::vector<std::string> argv = {
      klvtest::FindProgram("curl"), "-s", "--max-time", "60", "-x", proxy};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, {}, "", 90);
}

class SquidConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    KLV_NEED_PROGRAMS("squid", "curl");
    ASSERT_TRUE(m_inst.Ok()) << m_inst.Error();
    ASSERT_TRUE(m_daemon.Start(m_inst));
    ASSERT_TRUE(m_daemon.WaitForLog("KELVANE started successfully.")) << m_daemon.Log();
    ASSERT_TRUE(m_daemon.WaitForAllPorts()) << m_daemon.Log();
    std::vector<std::string> lines = SampleSquidLines(m_inst.filterPort);
    ASSERT_FALSE(lines.empty());
    ASSERT_TRUE(m_squid.Start("", "", lines)) << m_squid.Log();
  }
  void TearDown() override {
    m_squid.Stop();
    if (m_daemon.Running()) EXPECT_EQ(m_daemon.Stop(), 15) << m_daemon.Log();
  }
  CTestInstallation m_inst;
  CTestDaemon m_daemon;
  CSquidPeer m_squid;
};

// The block answer reaches the browser whole: squid passes the redirection on to its
// end, and following it leads to the block page of the administration server.
TEST_F(SquidConnection, BlockAnswersArriveWholeAndLeadToTheBlockPage) {
  const std::string denied = "http://adult.example.com/x";
  ProgramResult redirect = Curl(m_squid.ProxyUrl(), {"-D", "-", denied});
  EXPECT_EQ(redirect.status, 0) << redirect.output << m_squid.Log();
  EXPECT_EQ(redirect.output.compare(0, 13, "HTTP/1.1 302 "), 0) << redirect.output;
  EXPECT_NE(redirect.output.find("/cgi-bin/stop?CAT=[pornography"), std::string::npos)
      << redirect.output;

  ProgramResult page = Curl(m_squid.ProxyUrl(), {"-L", "-D", "-", denied});
  EXPECT_EQ(page.status, 0) << page.output << m_squid.Log();
  size_t last = page.output.rfind("HTTP/1.");
  ASSERT_NE(last, std::string::npos) << page.output;
  EXPECT_EQ(page.output.compare(last, 13, "HTTP/1.1 200 "), 0) << page.output;
  EXPECT_NE(page.output.find("<html", last), std::string::npos) << page.output;
}

// A request head far larger than the daemon's former cap, as squid takes it (its own
// cap is 64 KB), reaches the origin of an allowed site.
TEST_F(SquidConnection, LargeRequestHeadsReachTheOrigin) {
  CRecordingHttpServer origin;
  ASSERT_TRUE(origin.Start());
  const std::string cookie(20000, 'c');
  ProgramResult got = Curl(m_squid.ProxyUrl(),
                           {"-o", "/dev/null", "-w", "%{http_code}", "-H", "Cookie: big=" + cookie,
                            "http://127.0.0.1:" + std::to_string(origin.Port()) + "/page"});
  EXPECT_EQ(got.status, 0) << got.output << m_squid.Log();
  EXPECT_EQ(got.output, "200") << m_squid.Log();
  ASSERT_TRUE(origin.WaitForRequests(1));
  EXPECT_NE(origin.Requests()[0].find("Cookie: big=" + cookie + "\r\n"), std::string::npos);
}

}  // namespace
