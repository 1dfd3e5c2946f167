// The daemon's start-up and configuration reload, run in this test process on a test
// installation, with the update servers of updates.conf: every reload builds the list
// afresh from the file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "daemon/Startup.h"
#include "tests/daemon/InProcessDaemon.h"
#include "tests/support/InstallDir.h"
#include "tests/support/TestDaemon.h"
#include "tests/updates/daemon/UpdatesDaemonKit.h"
#include "updates/settings/Updates.h"

namespace {

std::string Servers() {
  int interval, frequency, start, end, monthDay, port, bet, no, size;
  bool useProxy, useAuth;
  char weekDay[4], proxy[1024], user[128], pass[128];
  std::vector<char> servers(10 * 1024);
  g_Updates.GetData(interval, frequency, start, end, weekDay, monthDay, useProxy, proxy, port,
                    servers.data(), bet, no, size, useAuth, user, pass);
  return servers.data();
}

TEST(ReloadServers, AReloadKeepsOneCopyOfEachServerOfTheFile) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  // Two servers on a port where nothing answers.
  std::string a = "127.0.0.1:" + std::to_string(inst.updatePort);
  std::string b = a + "/mirror";
  klvtest::CUpdatesConf conf;
  conf.servers = {a, b};
  ASSERT_TRUE(klvtest::WriteUpdatesConf(inst, conf));

  CScopedInstallDir dir(inst.Path());
  klvtest::PrepareInProcessDaemon(inst, "test_updates_daemon");
  ASSERT_TRUE(klvtest::StartInProcessDaemon());
  EXPECT_EQ(g_Updates.GetServerCount(), 2);
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(ReloadAllConfiguration(klvtest::DaemonCore().tables), 1);
    EXPECT_EQ(g_Updates.GetServerCount(), 2);
    EXPECT_EQ(Servers(), a + " " + b);
  }
  // A server taken out of the file is gone after the next reload.
  conf.servers = {b};
  ASSERT_TRUE(klvtest::WriteUpdatesConf(inst, conf));
  ASSERT_EQ(ReloadAllConfiguration(klvtest::DaemonCore().tables), 1);
  EXPECT_EQ(Servers(), b);
}

}  // namespace
