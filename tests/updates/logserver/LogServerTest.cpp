// The log server end to end on loopback: a socket pool running ReporterProtocolFunction
// and a reporting-product client built on the same protocol code, plain and enciphered.
#include <string>

#include "admin/accounts/DefaultProfiles.h"
#include "foundation/net/SocketThreadPool.h"
#include "process/logs/StopLog.h"
#include "process/settings/Config.h"
#include "tests/support/InstallDir.h"
#include "tests/support/LocalPeer.h"
#include "tests/support/TempDir.h"
#include "tests/updates/logserver/ReporterClient.h"
#include "updates/logserver/LogManager.h"
#include "web/accounts/ProfileManager.h"

namespace {

class LogServer : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    m_dir.Write("logs/request20260101.log", std::string(5000, 'a') + "\n");
    m_dir.Write("logs/request20260102.log", "second day\n");
    m_dir.Write("etc/catpriority.txt", "prio\n");
    g_LogManager.SetDir(m_dir.File("logs").c_str());
    g_LogManager.SetChunkSize(CLogManager::kDefaultChunkSize);
    WriteProfiles();
    g_Config.SetCryptReporterProtocol(GetParam());
    // Nothing buffered in the request log: what it holds goes to a folder of its own.
    m_dir.Write("flushed/.keep", "");
    g_RequestLog.SetDir(m_dir.File("flushed").c_str());
    g_RequestLog.Flush();
    m_port = FreeLoopbackPort();
    m_pool =
        std::make_unique<CSocketThreadPool>(ReporterProtocolFunction, 50, 2, m_port, "LogServer");
    ASSERT_TRUE(m_pool->Start());
  }
  void TearDown() override {
    m_pool.reset();
    g_Config.SetCryptReporterProtocol(false);
    g_ProfileManager.Clear();
  }
  // admin.cfg as the profiles' own writer stores it: the built-in profiles, an active
  // reports account, an inactive one, and an administrator whose password is also "pw".
  void WriteProfiles() {
    CProfileManager m;
    ASSERT_TRUE(klv::admin::MakeDefaultProfiles(m, "admin", "pw"));
    for (const char *user : {"reports", "resting"}) {
      ASSERT_TRUE(m.AddProfileUser("Reports_operator", user));
      ASSERT_TRUE(m.SetProfileUser("Reports_operator", user, user, "pw"));
    }
    ASSERT_TRUE(m.SetProfileUserStatus("Reports_operator", "reports", true));
    ASSERT_TRUE(m.StoreProfiles(m_dir.File("etc/admin.cfg").c_str()));
    ASSERT_TRUE(g_ProfileManager.LoadProfiles(m_dir.File("etc/admin.cfg").c_str()));
  }

  CTempDir m_dir;
  CScopedInstallDir m_inst{m_dir.Path()};
  int m_port = 0;
  std::unique_ptr<CSocketThreadPool> m_pool;
};

TEST_P(LogServer, ServesLogsMonitorAndFiles) {
  CReporterTestClient client(GetParam());
  ASSERT_TRUE(client.Connect(m_port));
  ASSERT_TRUE(client.Ask("reports", "pw", "GetLog", "NULL\n0\n"));
  ASSERT_EQ(client.Type(), CReporterProtocol::kLogData);
  EXPECT_EQ(client.Param(0), "request20260101.log");
  EXPECT_EQ(client.Param(1), "0000000005001");
  EXPECT_EQ(client.Data().size(), 5001u);
  // Walk to the end.
  std::string name = client.Param(0), offset = client.Param(1);
  int answers = 0;
  while (client.Type() == CReporterProtocol::kLogData && answers < 10) {
    name = client.Param(0);
    offset = client.Param(1);
    ASSERT_TRUE(client.Ask("reports", "pw", "GetLog", name + "\n" + offset + "\n"));
    ++answers;
  }
  EXPECT_EQ(client.Type(), CReporterProtocol::kNoData);
  EXPECT_EQ(name, "request20260102.log");

  // A wrong password, an inactive account and an account of another profile, then a
  // good request on the same connection.
  for (const char *user : {"reports:wrong", "resting:pw", "admin:pw"}) {
    std::string account = user;
    size_t colon = account.find(':');
    ASSERT_TRUE(
        client.Ask(account.substr(0, colon), account.substr(colon + 1), "GetLog", "NULL\n0\n"));
    EXPECT_EQ(client.Type(), CReporterProtocol::kBadUser) << user;
  }
  ASSERT_TRUE(client.Ask("reports", "pw", "GetMonitor", "a\nb\n"));
  EXPECT_EQ(client.Type(), CReporterProtocol::kNoData);
  g_RequestLog.Write("buffered line\n");
  ASSERT_TRUE(client.Ask("reports", "pw", "GetMonitor", "a\nb\n"));
  EXPECT_EQ(client.Type(), CReporterProtocol::kMonitorData);
  EXPECT_EQ(client.Data(), "buffered line\n");

  ASSERT_TRUE(client.Ask("reports", "pw", "GetKelvaneFile", "etc/catpriority.txt\n"));
  EXPECT_EQ(client.Type(), CReporterProtocol::kKelvaneFile);
  EXPECT_EQ(client.Data(), "prio\n");
  for (const char *name : {"etc/admin.cfg", "../x", "etc/serverkey.pem"}) {
    ASSERT_TRUE(client.Ask("reports", "pw", "GetKelvaneFile", std::string(name) + "\n"));
    EXPECT_EQ(client.Type(), CReporterProtocol::kNoData) << name;
  }
  ASSERT_TRUE(client.Ask("reports", "pw", "getlog", "NULL\n0\n"));
  EXPECT_EQ(client.Type(), CReporterProtocol::kBadCommand);
}

TEST_P(LogServer, OversizedRequestFrameClosesTheConnection) {
  CReporterTestClient client(GetParam());
  ASSERT_TRUE(client.Connect(m_port));
  // Varied bytes, so that the enciphered form is as large as the plain one.
  std::string big(70000, 'x');
  unsigned seed = 1;
  for (char &c : big) c = static_cast<char>('a' + ((seed = seed * 1103515245 + 12345) >> 16) % 26);
  EXPECT_FALSE(client.Ask("reports", "pw", "GetLog", big + "\n0\n"));
  CReporterTestClient next(GetParam());
  ASSERT_TRUE(next.Connect(m_port));
  ASSERT_TRUE(next.Ask("reports", "pw", "GetLog", "NULL\n0\n"));
  EXPECT_EQ(next.Type(), CReporterProtocol::kLogData);
}

INSTANTIATE_TEST_SUITE_P(PlainAndEnciphered, LogServer, ::testing::Bool());

}  // namespace
