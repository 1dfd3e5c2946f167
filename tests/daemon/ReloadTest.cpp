// Reload under load: the daemon's start-up runs in this test process on a test
// installation, proxies' requests go through the real ICAP front end on several
// connections, and the configuration is reloaded again and again with two rule files
// that decide the same URL differently. Every answer must be whole and one of the two
// decisions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "daemon/Startup.h"
#include "filter/rules/DecisionTables.h"
#include "filter/urldb/URLDatabaseO.h"
#include "process/settings/Config.h"
#include "service/icap/IcapMessages.h"
#include "service/icap/IcapServer.h"
#include "tests/daemon/InProcessDaemon.h"
#include "tests/service/icap/IcapTestSupport.h"
#include "tests/support/IcapTestClient.h"
#include "tests/support/InstallDir.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/TestDaemon.h"

namespace {

const char kAllowAll[] = "rule AllowAll\n{\n\taction allow\n}\n";

TEST(Reload, EveryAnswerDuringReloadsIsWholeAndOneOfTheTwoDecisions) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  std::string denying = inst.Read("etc/kelvane.conf");
  CScopedInstallDir dir(inst.Path());
  klvtest::PrepareInProcessDaemon(inst, "test_service_daemon");
  ASSERT_TRUE(klvtest::StartInProcessDaemon());
  ASSERT_TRUE(klvtest::ServeIcapInProcess(inst));

  const std::string head =
      "GET http://adult.example.com/x HTTP/1.1\r\nHost: adult.example.com\r\n\r\n";
  const std::string nullBody = "null-body=" + std::to_string(head.size());
  const std::string request =
      "REQMOD icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: x\r\nEncapsulated: req-hdr=0, " + nullBody +
      "\r\n\r\n" + head;
  std::atomic<bool> done{false};
  std::atomic<int> denied{0}, allowed{0}, broken{0};
  std::vector<klvtest::CJoiningThread> clients;
  for (int t = 0; t < 4; t++) {
    clients.emplace_back([&] {
      CServedConnection conn;
      for (int i = 0; i < 5000 && !done.load(); i++) {
        std::string answer = IcapRoundTrip(conn.fd, request, 20000);
        bool whole = IcapAnswerComplete(answer);
        if (whole && answer.find("HTTP/1.0 302 Object moved") != std::string::npos &&
            answer.find("res-body=") != std::string::npos)
          denied++;
        else if (whole && answer.find("Encapsulated: req-hdr=0, " + nullBody + "\r\n\r\n" + head) !=
                              std::string::npos)
          allowed++;
        else
          broken++;
      }
    });
  }
  for (int round = 0; round < 20; round++) {
    inst.Write("etc/kelvane.conf", round % 2 ? denying : kAllowAll);
    EXPECT_EQ(ReloadAllConfiguration(klvtest::DaemonCore().tables), 1) << round;
  }
  done = true;
  for (klvtest::CJoiningThread &t : clients) t.Join();
  EXPECT_EQ(broken.load(), 0);
  EXPECT_GT(denied.load(), 0);
  EXPECT_GT(allowed.load(), 0);
  // The last reload installed the denying rules.
  CServedConnection conn;
  EXPECT_NE(IcapRoundTrip(conn.fd, request).find("302 Object moved"), std::string::npos);
  // A reload without config.conf fails at its first step and changes nothing.
  inst.Write("etc/kelvane.conf", kAllowAll);
  ASSERT_TRUE(inst.Remove("etc/config.conf"));
  EXPECT_EQ(ReloadAllConfiguration(klvtest::DaemonCore().tables), 0);
  EXPECT_NE(IcapRoundTrip(conn.fd, request).find("302 Object moved"), std::string::npos);
}

// A reload puts config.conf's parent-domain search into the general and the exceptions
// database alike (a hand edit of the file reaches both), and keeps the exceptions it
// has when their search is already the configuration's.
TEST(Reload, TheParentDomainSearchOfConfigConfReachesBothDatabases) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  CScopedInstallDir dir(inst.Path());
  klvtest::PrepareInProcessDaemon(inst, "test_daemon");
  ASSERT_TRUE(klvtest::StartInProcessDaemon());
  klv::filter::CDecisionTables &tables = klvtest::DaemonCore().tables;
  auto searches = [&tables](bool on, int len) {
    std::shared_ptr<const klv::filter::CTableSet> set = tables.Snapshot();
    for (const CURLDatabaseO *db : {set->general.get(), set->exceptions.get()})
      if (db->GetList().GetDomainSearch() != on || db->GetList().GetDomainSearchLen() != len)
        return false;
    return true;
  };
  const bool on = g_Config.GetDomainSearch();
  const int len = g_Config.GetDomainSearchLen();
  ASSERT_TRUE(searches(on, len));

  g_Config.SetDomainSearch(!on);
  g_Config.SetDomainSearchLen(len + 2);
  ASSERT_TRUE(g_Config.Store());
  ASSERT_EQ(ReloadAllConfiguration(tables), 1);
  EXPECT_TRUE(searches(!on, len + 2));

  const CURLDatabaseO *exceptions = tables.Snapshot()->exceptions.get();
  ASSERT_EQ(ReloadAllConfiguration(tables), 1);
  EXPECT_TRUE(searches(!on, len + 2));
  EXPECT_EQ(tables.Snapshot()->exceptions.get(), exceptions);
}

}  // namespace
