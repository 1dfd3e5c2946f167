// The filter keeps filtering while its tables are replaced: the daemon's start-up runs in
// this test process on a test installation, proxies' requests go through the real ICAP
// front end on several connections, and meanwhile the configuration is reloaded with two
// rule files, the consolidation merges the incremental updates into the package, and a
// user category is added and removed. A URL that both rule files deny (through the general
// URL database, the administrator's lists or an incremental update) is never passed, and
// a URL that only one of them denies gets both answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "admin/usercat/UserCatPages.h"
#include "daemon/Startup.h"
#include "filter/categories/CategorySet.h"
#include "filter/urldb/URLCoci.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/system/Clock.h"
#include "service/icap/IcapMessages.h"
#include "service/icap/IcapServer.h"
#include "tests/daemon/InProcessDaemon.h"
#include "tests/daemon/RunPage.h"
#include "tests/service/icap/IcapTestSupport.h"
#include "tests/support/IcapTestClient.h"
#include "tests/support/InstallDir.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/TestDaemon.h"
#include "updates/client/Consolidation.h"
#include "updates/client/State.h"
#include "updates/settings/Updates.h"

namespace {

// Both rule files deny the adult categories (pornografia and modelos from the package, the
// administrator's juegos list); only the second denies neutral.example.
const char kRulesA[] =
    "rule DenyAdult\n{\n\taction deny\n\turl\n\t{\n\t\tcat\n\t\t{\n\t\t\tpornografia\n"
    "\t\t\tmodelos\n\t\t\tjuegos\n\t\t}\n\t}\n}\n\nrule AllowAll\n{\n\taction allow\n}\n";
const char kRulesB[] =
    "rule DenyAdult\n{\n\taction deny\n\turl\n\t{\n\t\tcat\n\t\t{\n\t\t\tpornografia\n"
    "\t\t\tmodelos\n\t\t\tjuegos\n\t\t}\n\t}\n}\n\nrule DenyNeutral\n{\n\taction deny\n\turl\n"
    "\t{\n\t\tyes\n\t\t{\n\t\t\tneutral.example/*\n\t\t}\n\t}\n}\n\nrule AllowAll\n{\n\taction "
    "allow\n}\n";

std::string Reqmod(const std::string &host) {
  const std::string head = "GET http://" + host + "/x HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  return "REQMOD icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: x\r\nEncapsulated: req-hdr=0, "
         "null-body=" +
         std::to_string(head.size()) + "\r\n\r\n" + head;
}

bool Blocked(const std::string &answer) {
  return IcapAnswerComplete(answer) &&
         answer.find("HTTP/1.0 302 Object moved") != std::string::npos;
}

bool Passed(const std::string &answer, const std::string &request) {
  size_t head = request.find("GET http://");
  return IcapAnswerComplete(answer) && answer.find(request.substr(head)) != std::string::npos;
}

TEST(KeepsFiltering, NoUrlDeniedBeforeAndAfterPassesWhileTheTablesAreReplaced) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  inst.Write("etc/kelvane.conf", kRulesA);
  CScopedInstallDir dir(inst.Path());
  klvtest::PrepareInProcessDaemon(inst, "test_daemon");
  // A fixed day: each consolidation below runs on the next one.
  const time_t day = 1679133600;
  KlvSetClock(day);
  ASSERT_TRUE(klvtest::StartInProcessDaemon());
  ASSERT_TRUE(klvtest::ServeIcapInProcess(inst));

  // An incremental update's entry: the exceptions database, until a consolidation merges
  // it into the package.
  CURLCoci update;
  update.Create("update.example.org/*");
  auto inForce = [] { return klvtest::DaemonCore().tables.Snapshot(); };
  inForce()->exceptions->AddURL(update, inForce()->categories->GetMask("modelos"), CMask());

  const std::vector<std::string> denied = {
      Reqmod("adult.example.com"), Reqmod("models.example.com"), Reqmod("puzzles.example.org"),
      Reqmod("update.example.org")};
  const std::string neutral = Reqmod("neutral.example");
  for (const std::string &request : denied) {
    CServedConnection conn;
    ASSERT_TRUE(Blocked(IcapRoundTrip(conn.fd, request, 20000))) << request;
  }

  std::atomic<bool> done{false};
  std::atomic<int> blocked{0}, passedDenied{0}, neutralBlocked{0}, neutralPassed{0}, broken{0};
  std::vector<klvtest::CJoiningThread> clients;
  for (int t = 0; t < 4; t++) {
    clients.emplace_back([&, t] {
      CServedConnection conn;
      for (int i = 0; i < 20000 && !done.load(); i++) {
        size_t pick = static_cast<size_t>(i + t) % (denied.size() + 1);
        const std::string &request = pick < denied.size() ? denied[pick] : neutral;
        std::string answer = IcapRoundTrip(conn.fd, request, 20000);
        bool isBlocked = Blocked(answer), isPassed = Passed(answer, request);
        if (pick < denied.size() && isBlocked)
          blocked++;
        else if (pick < denied.size() && isPassed)
          passedDenied++;
        else if (isBlocked)
          neutralBlocked++;
        else if (isPassed)
          neutralPassed++;
        else
          broken++;
      }
    });
  }

  for (int round = 0; round < 24; round++) {
    switch (round % 4) {
      case 0:
      case 2:
        inst.Write("etc/kelvane.conf", round % 8 == 0 ? kRulesB : kRulesA);
        EXPECT_EQ(ReloadAllConfiguration(klvtest::DaemonCore().tables), 1) << round;
        break;
      case 1:
        // The next day's consolidation, with a change to merge.
        KlvSetClock(day + 86400 * (round + 1));
        g_Updates.SetData(3600, 1, 0, 24, "mon", 1, false, "", 0, 1, 1, 1, false, "", "");
        g_State.setModified(true);
        EXPECT_TRUE(klv::updates::ConsolidateOnce(klvtest::DaemonCore().tables)) << round;
        break;
      case 3:
        klvtest::RunPage(AddUserCat, "LANG=eng&cat=tempcat&types=C");
        EXPECT_GE(inForce()->categories->GetIdx("tempcat"), 0) << round;
        klvtest::RunPage(DelUserCat, "LANG=eng&cat=tempcat");
        EXPECT_LT(inForce()->categories->GetIdx("tempcat"), 0) << round;
        break;
    }
  }
  done = true;
  for (klvtest::CJoiningThread &t : clients) t.Join();
  KlvResetClock();
  EXPECT_EQ(passedDenied.load(), 0) << blocked.load() << " denied as they must be";
  EXPECT_EQ(broken.load(), 0);
  EXPECT_GT(blocked.load(), 0);
  EXPECT_GT(neutralBlocked.load(), 0);
  EXPECT_GT(neutralPassed.load(), 0);
  // The consolidation merged the update into the package, which the reloads read since.
  EXPECT_TRUE(inForce()->exceptions->GetList().IsEmpty());
  for (const std::string &request : denied) {
    CServedConnection conn;
    EXPECT_TRUE(Blocked(IcapRoundTrip(conn.fd, request, 20000))) << request;
  }
}

}  // namespace
