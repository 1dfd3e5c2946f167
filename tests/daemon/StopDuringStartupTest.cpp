// A stop during start-up, in this process: while StartFilter runs on the test's thread,
// another thread does again and again what the signal thread's Exit does with the
// background servers. It must find the log server's pool either not at all or started
// and whole (under ThreadSanitizer any access that start-up does not publish to it is
// reported), and once it finds the pool, the stop must reach it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "daemon/Startup.h"
#include "daemon/StopTasks.h"
#include "tests/daemon/InProcessDaemon.h"
#include "tests/support/IcapTestClient.h"
#include "tests/support/InstallDir.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/TestDaemon.h"
#include "tests/support/WaitUntil.h"
#include "updates/logserver/LogManager.h"
#include "web/server/SocketThreadPool.h"

namespace {

TEST(StopDuringStartup, TheLogServerIsEndedOnlyOnceItRuns) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  // The daemon's threads read the installation folder until the process ends, so it is
  // never set back (the process ends like the daemon, EndTestProcessLikeTheDaemon).
  new CScopedInstallDir(inst.Path());
  klvtest::PrepareInProcessDaemon(inst, "test_daemon");

  std::atomic<bool> started{false};
  std::atomic<long> stops{0};
  klvtest::CJoiningThread stopper([&] {
    auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!started.load() && std::chrono::steady_clock::now() < end) {
      klv::daemon::EndBackgroundServers();
      ++stops;
      std::this_thread::yield();
    }
  });
  int result = StartFilter(klvtest::DaemonCore());
  started = true;
  stopper.Join();
  EndTestProcessLikeTheDaemon();
  ASSERT_EQ(result, 1);
  EXPECT_GT(stops.load(), 0);

  // The pool runs until a stop reaches it (the stopper's last ones may have come first).
  CSocketThreadPool *pool = g_pLogThreadPool.load();
  ASSERT_NE(pool, nullptr);
  klv::daemon::EndBackgroundServers();
  EXPECT_TRUE(klvtest::WaitUntil([pool] { return pool->HasFinished(); }));
  EXPECT_TRUE(pool->WaitThreadsToEnd(klvtest::kLoadedMachineMs));
  // The web servers' own threads are through their start-up (which reads the installation
  // folder) once their ports accept; only then may the folder's files go with the test.
  for (int port : {inst.adminPort, inst.authPort}) {
    int fd = IcapConnect(port);
    EXPECT_GE(fd, 0) << port;
    if (fd >= 0) close(fd);
  }
}

}  // namespace
