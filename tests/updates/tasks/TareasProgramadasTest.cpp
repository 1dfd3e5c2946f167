/*
 * Drives the daily maintenance run against a temporary log folder: RunDailyTasks gets a chosen
 * clock time, a one-shot flag and a remembered day, and the tests check which dated request logs
 * survive and whether debug.log was rotated. Each test changes the global configuration's log
 * folder and retention days, and TearDown puts them back so no setting leaks into the next test.
 * The last test drives the background runner through g_TareasProg and polls IsIdle between starts,
 * because a start may be refused while a run is still going.
 */
#include "updates/tasks/TareasProgramadas.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "foundation/system/Clock.h"
#include "process/settings/Config.h"
#include "tests/support/TempDir.h"

namespace {

constexpr time_t kDec13Midnight = 1797120000;  // 2026-12-13 00:00:00 UTC

// lstat does not follow a symbolic link, so a link counts as present even when its target is gone.
bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class DailyTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before any test changes the global configuration, so TearDown can restore it.
    m_saved = g_Config.GetLogDirectory();
    m_savedDays = g_Config.GetLogDays();
  }
  void TearDown() override {
    g_Config.SetLogDirectory(m_saved.c_str());
    g_Config.SetLogDays(m_savedDays);
  }
  // Request logs of December 1 to 13, and debug.log.
  void Fill(const CTempDir &dir) {
    // Thirteen dated files, days 1 to 13, give the retention cut a range to fall inside.
    for (int d = 1; d <= 13; ++d) {
      char name[32];
      snprintf(name, sizeof(name), "request202612%02d.log", d);
      dir.Write(name, "x\n");
    }
    dir.Write("debug.log", "debug\n");
  }
  std::string m_saved;
  int m_savedDays = 0;
};

TEST_F(DailyTasksTest, AfterMidnightOldLogsGoAndTheDebugLogIsRotated) {
  CTempDir dir;
  Fill(dir);
  dir.Write("debug.log.0", "");
  dir.Write("debug.log.1", "");
  ASSERT_TRUE(g_Config.SetLogDirectory(dir.Path().c_str()));
  g_Config.SetLogDays(2);
  int day = 0;
  // Half an hour past midnight with the remembered day still 0 counts as a new day, so the
  // scheduled run cleans logs and rotates debug.log.
  EXPECT_TRUE(klv::updates::RunDailyTasks(kDec13Midnight + 1800, false, day));
  // The remembered day becomes 13, and later calls on the same day use it to do nothing.
  EXPECT_EQ(day, 13);
  for (int d = 1; d <= 13; ++d) {
    char name[32];
    snprintf(name, sizeof(name), "request202612%02d.log", d);
    // With two log days kept on day 13, the cut falls after day 10: 13 - 2 = 11, so days 11, 12
    // and 13 stay and days 1 to 10 go.
    EXPECT_EQ(Exists(dir.File(name)), d > 10) << name;
  }
  EXPECT_FALSE(Exists(dir.File("debug.log")));
  // The old debug.log text turns up in debug.log.2, after the existing debug.log.0 and
  // debug.log.1.
  EXPECT_EQ(CTempDir::Read(dir.File("debug.log.2")), "debug\n");
  // The next wake-ups the same day do nothing.
  dir.Write("debug.log", "again\n");
  // An hour and a half past midnight with the day already 13: the run returns false and the new
  // debug.log is left in place.
  EXPECT_FALSE(klv::updates::RunDailyTasks(kDec13Midnight + 5400, false, day));
  EXPECT_TRUE(Exists(dir.File("debug.log")));
}

TEST_F(DailyTasksTest, DuringTheDayNothingHappens) {
  CTempDir dir;
  Fill(dir);
  ASSERT_TRUE(g_Config.SetLogDirectory(dir.Path().c_str()));
  g_Config.SetLogDays(2);
  int day = 0;
  // Ten hours past midnight, a scheduled run does nothing even though the remembered day is still
  // 0.
  EXPECT_FALSE(klv::updates::RunDailyTasks(kDec13Midnight + 10 * 3600, false, day));
  EXPECT_TRUE(Exists(dir.File("request20261201.log")));
  EXPECT_TRUE(Exists(dir.File("debug.log")));
  // A one-shot run cleans at any hour and leaves debug.log alone.
  EXPECT_TRUE(klv::updates::RunDailyTasks(kDec13Midnight + 10 * 3600, true, day));
  EXPECT_FALSE(Exists(dir.File("request20261201.log")));
  EXPECT_TRUE(Exists(dir.File("debug.log")));
}

TEST_F(DailyTasksTest, PatternCharactersInTheFolderNameTouchNothingOutside) {
  CTempDir root;
  // A sibling whose name the folder's name would match as a shell pattern.
  std::string logs = root.File("lo[gs]*?");
  std::string sibling = root.File("logs1");
  ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(sibling.c_str(), 0755), 0);
  root.Write("logs1/request20261201.log", "keep\n");
  root.Write("lo[gs]*?/request20261201.log", "old\n");
  ASSERT_TRUE(g_Config.SetLogDirectory(logs.c_str()));
  g_Config.SetLogDays(2);
  int day = 0;
  // The file in the pattern-named folder goes, and the one in the matching sibling folder must
  // stay.
  EXPECT_TRUE(klv::updates::RunDailyTasks(kDec13Midnight + 60, false, day));
  EXPECT_FALSE(Exists(logs + "/request20261201.log"));
  EXPECT_TRUE(Exists(sibling + "/request20261201.log"));
}

TEST_F(DailyTasksTest, HugeLogDaysKeepEverything) {
  CTempDir dir;
  Fill(dir);
  ASSERT_TRUE(g_Config.SetLogDirectory(dir.Path().c_str()));
  // A retention far beyond any span of dates still keeps the oldest file.
  g_Config.SetLogDays(2000000000);
  int day = 0;
  EXPECT_TRUE(klv::updates::RunDailyTasks(kDec13Midnight + 60, true, day));
  EXPECT_TRUE(Exists(dir.File("request20261201.log")));
}

TEST_F(DailyTasksTest, OneShotRunsOneAtATime) {
  CTempDir dir;
  ASSERT_TRUE(g_Config.SetLogDirectory(dir.Path().c_str()));
  ASSERT_TRUE(g_TareasProg.IsIdle());
  ASSERT_TRUE(g_TareasProg.StartDailyTasksThread(true, false));
  // While the first is (possibly) still running a second may be refused; once idle, a
  // new one starts again.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls for up to 30 s in 5 ms steps, so a slow machine does not fail the test.
  while (!g_TareasProg.IsIdle() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(g_TareasProg.IsIdle());
  // Once the runner is idle, a second start is accepted again.
  EXPECT_TRUE(g_TareasProg.StartDailyTasksThread(true, false));
  until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!g_TareasProg.IsIdle() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(g_TareasProg.IsIdle());
}

}  // namespace
