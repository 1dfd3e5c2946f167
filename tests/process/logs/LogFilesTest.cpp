/*
 * Checks two logs against a fixed clock set by KlvSetClock. LogUpdates appends bracketed asctime
 * lines to updates.log in the directory taken from g_Config. CDebugLog writes level-filtered,
 * sanitised texts to a path of its own. Each test restores the clock, and the updates test also
 * restores the log directory it changed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "foundation/system/Clock.h"
#include "process/logs/DebugLog.h"
#include "process/logs/UpdatesLog.h"
#include "process/settings/Config.h"
#include "tests/support/TempDir.h"

namespace {

constexpr time_t kDec13 = 1797184993;  // Sun 2026-12-13 18:03:13 UTC

TEST(UpdatesLog, AppendsTheAsctimeLine) {
  CTempDir dir;
  KlvSetClock(kDec13);
  std::string saved = g_Config.GetLogDirectory();
  ASSERT_TRUE(g_Config.SetLogDirectory(dir.Path().c_str()));
  LogUpdates("x");
  LogUpdates("y");
  EXPECT_EQ(CTempDir::Read(dir.File("updates.log")),
            "[ Sun Dec 13 18:03:13 2026 ] x\n[ Sun Dec 13 18:03:13 2026 ] y\n");
  // Ten days of 86400 seconds earlier, the day of the month has one digit.
  KlvSetClock(kDec13 - 10 * 86400);  // a one-digit day is padded with a blank
  LogUpdates("z");
  EXPECT_NE(CTempDir::Read(dir.File("updates.log")).find("[ Thu Dec  3 18:03:13 2026 ] z\n"),
            std::string::npos);
  // The directory does not exist, so the append cannot open the file.
  ASSERT_TRUE(g_Config.SetLogDirectory(dir.File("absent").c_str()));
  LogUpdates("lost");  // one system-log line, no crash
  g_Config.SetLogDirectory(saved.c_str());
  KlvResetClock();
}

TEST(DebugLog, WritesByLevelWithPrintableTexts) {
  CTempDir dir;
  KlvSetClock(kDec13);
  CDebugLog log;
  log.Write(0, "label", "nothing without a path", 22);
  std::string path = dir.File("debug.log");
  log.SetPath(path.c_str());
  log.SetPath(nullptr);  // ignored
  char *copy = log.GetPath();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::string(copy), path);
  delete[] copy;
  log.Write(1, "label", "above the level", 15);
  // The texts come in pairs with their lengths: "\r" and "\n" become tabs and "\x01" ends the
  // first text. Each further text goes on its own tab-led line, the null one is skipped, and 3
  // cuts the last to "cut".
  log.Write(0, "L", "a\tb\r\nc\x01hidden", 14, "second", 6, nullptr, 5, "cut here", 3);
  EXPECT_EQ(CTempDir::Read(path), "2026/12/13:18:03:13 L a\tb\t\tc\n\tsecond\n\tcut\n");
  log.SetLevel(2);
  EXPECT_EQ(log.GetLevel(), 2);
  log.Write(2, "M", "now", 3);
  EXPECT_NE(CTempDir::Read(path).find("M now\n"), std::string::npos);
  KlvResetClock();
}

}  // namespace
