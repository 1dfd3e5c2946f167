// kelvane_server with identification by domain-controller agents (type 2), a fake agent
// built on the project's protocol code playing the domain controller: its logons name
// the users of requests, an outage of the agent is logged once and its end once, and a
// dcserver.conf block without its identifier stops the start-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/auth/IdentityDaemon.h"
#include "tests/auth/agents/FakeDCAgent.h"

namespace {

using klvtest::WaitUntil;

std::string DcServerConf(int port) {
  return "server \"127.0.0.1\"\nport " + std::to_string(port) + "\nname \"DC000000001\"\n";
}

class AgentsDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inst.Ok()) << inst.Error();
    ASSERT_TRUE(fake.Start());
    inst.Write("etc/authen.conf", klvtest::AuthenConf(true, 2, inst.authPort));
    inst.Write("etc/dcserver.conf", DcServerConf(fake.Port()));
  }
  void StartDaemon(const std::vector<std::string> &extra = {}) {
    ASSERT_TRUE(daemon.Start(inst, extra));
    ASSERT_TRUE(daemon.WaitForLog("KELVANE started successfully.")) << daemon.Log();
    ASSERT_TRUE(daemon.WaitForPort(inst.filterPort)) << daemon.Log();
  }
  // Two polls of the checker: the first one's logons are with the login sessions.
  bool LogonsTaken() {
    return WaitUntil([this] { return fake.Markers().size() >= 2; });
  }
  CTestInstallation inst;
  CTestDaemon daemon;
  CFakeDCAgent fake;
};

}  // namespace

TEST_F(AgentsDaemon, ALogonNamesTheUserOfItsAddressWithoutItsDomain) {
  fake.AddLogon("DOM\\ann", "10.0.0.7");
  StartDaemon();
  ASSERT_TRUE(LogonsTaken()) << daemon.Log();
  EXPECT_NE(klvtest::Reqmod(inst.filterPort, "http://ok.example.org/", "10.0.0.7", "Local://proxy"),
            "");
  EXPECT_NE(
      klvtest::Reqmod(inst.filterPort, "http://ok.example.org/b", "10.0.0.8", "Local://other"), "");
  EXPECT_EQ(daemon.Stop(), 15) << daemon.Log();
  std::string log = klvtest::RequestLog(inst);
  EXPECT_NE(log.find("10.0.0.7 [-] [ann] "), std::string::npos) << log;
  // An address without a logon keeps the proxy's user.
  EXPECT_NE(log.find("10.0.0.8 [-] [other] "), std::string::npos) << log;
}

TEST_F(AgentsDaemon, WithoutDomainRemovalTheDomainStays) {
  fake.AddLogon("DOM\\ann", "10.0.0.7");
  StartDaemon({"-remove_domain", "false"});
  ASSERT_TRUE(LogonsTaken()) << daemon.Log();
  EXPECT_NE(klvtest::Reqmod(inst.filterPort, "http://ok.example.org/", "10.0.0.7"), "");
  EXPECT_EQ(daemon.Stop(), 15) << daemon.Log();
  std::string log = klvtest::RequestLog(inst);
  // The request record keeps user names lower-cased.
  EXPECT_NE(log.find("10.0.0.7 [-] [dom\\ann] "), std::string::npos) << log;
}

TEST_F(AgentsDaemon, AnOutageOfTheAgentGivesOneLineAndItsEndOneLine) {
  StartDaemon();
  ASSERT_TRUE(LogonsTaken()) << daemon.Log();
  const char kDown[] = "CDCServer::GetNewLogons Socket error ";
  fake.Stop();
  ASSERT_TRUE(WaitUntil([&] { return daemon.CountInLog(kDown) >= 1; })) << daemon.Log();
  // Two more polls (one every 20 s) while the agent stays away add no line.
  EXPECT_FALSE(WaitUntil([&] { return daemon.CountInLog(kDown) > 1; }, 45000)) << daemon.Log();
  fake.AddLogon("DOM\\ann", "10.0.0.7");
  size_t polls = fake.Markers().size();
  ASSERT_TRUE(fake.Start());
  const char kBack[] = "DCServer::GetNewLogons Connection to Logonwarden DC000000001 restored";
  ASSERT_TRUE(WaitUntil([&] { return daemon.CountInLog(kBack) >= 1; })) << daemon.Log();
  ASSERT_TRUE(WaitUntil([&] { return fake.Markers().size() >= polls + 2; })) << daemon.Log();
  EXPECT_EQ(daemon.CountInLog(kDown), 1) << daemon.Log();
  EXPECT_EQ(daemon.CountInLog(kBack), 1) << daemon.Log();
  EXPECT_NE(klvtest::Reqmod(inst.filterPort, "http://ok.example.org/", "10.0.0.7"), "");
  EXPECT_EQ(daemon.Stop(), 15) << daemon.Log();
  EXPECT_NE(klvtest::RequestLog(inst).find("10.0.0.7 [-] [ann] "), std::string::npos);
}

TEST_F(AgentsDaemon, ABlockWithoutItsNameStopsTheStartUp) {
  inst.Write("etc/dcserver.conf", DcServerConf(fake.Port()) + "server \"127.0.0.1\"\nport " +
                                      std::to_string(fake.Port()) + "\n");
  ASSERT_TRUE(daemon.Start(inst));
  EXPECT_EQ(daemon.WaitExit(), 1) << daemon.Log();
  EXPECT_GE(daemon.CountInLog("Unable to load dc config."), 1) << daemon.Log();
}
