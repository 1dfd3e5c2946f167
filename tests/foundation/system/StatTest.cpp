/*
 * Drives CStat through a test clock. Times are printed as day/month-name/year:hour:minute:second
 * into caller buffers cut to their size, the start and upload times are stamped from the clock,
 * and request counts are kept per kind, also from many threads at once. ClockGuard puts the real
 * clock back however a test ends, so a fixed time does not carry into later tests.
 */
#include "foundation/system/Stat.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/system/Clock.h"
#include "tests/support/JoiningThread.h"

namespace {

// 2005-03-07 09:05:00 UTC (tests run with TZ=UTC).
constexpr time_t kMarch2005 = 1110186300;

struct ClockGuard {
  ~ClockGuard() { KlvResetClock(); }
};

// The buffer is filled with 'X' first so that a call which writes nothing shows up; size 21 fits
// the 20 characters of a time plus its terminator.
std::string StartTime(CStat &stat, int size = 21) {
  char buf[32];
  memset(buf, 'X', sizeof buf);
  stat.GetStartTime(buf, size);
  return buf;
}

}  // namespace

TEST(Stat, FormatsTimesInTheLogForm) {
  CStat stat;
  struct Case {
    unsigned long time;
    const char *text;
  } cases[] = {
      {0, "01/Jan/1970:00:00:00"},
      {static_cast<unsigned long>(kMarch2005), "07/Mar/2005:09:05:00"},
      {1734220799, "14/Dec/2024:23:59:59"},
  };
  for (const auto &c : cases) {
    char buf[21];
    stat.FormatTime(c.time, buf, sizeof buf);
    EXPECT_STREQ(buf, c.text) << c.time;
  }
  // A six-byte buffer keeps five characters and the terminator.
  char small[6];
  stat.FormatTime(0, small, sizeof small);
  EXPECT_STREQ(small, "01/Ja");
}

TEST(Stat, StartTimeIsEmptyUntilStampedAndCopiedCut) {
  ClockGuard guard;
  CStat stat;
  EXPECT_EQ(StartTime(stat), "");
  KlvSetClock(kMarch2005);
  stat.SetStartTime();
  EXPECT_EQ(StartTime(stat), "07/Mar/2005:09:05:00");
  // Size 5 leaves room for four characters, and size 0 writes nothing at all.
  EXPECT_EQ(StartTime(stat, 5), "07/M");
  char buf[4] = {'X', 'X', 'X', 'X'};
  stat.GetStartTime(buf, 0);
  EXPECT_EQ(buf[0], 'X');
  char now[21];
  stat.GetSystemTime(now, sizeof now);
  EXPECT_STREQ(now, "07/Mar/2005:09:05:00");
}

TEST(Stat, OnlyStatusTwoStampsTheUpdateTime) {
  ClockGuard guard;
  CStat stat;
  KlvSetClock(kMarch2005);
  // Status 1 leaves the upload time empty; status 2 stamps the clock, and a later status 3, a
  // minute on, keeps the first stamp.
  stat.SetUploadStatus(1);
  char buf[21] = "X";
  stat.GetUploadTime(buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(stat.GetUploadStatus(), 1);
  stat.SetUploadStatus(2);
  stat.GetUploadTime(buf, sizeof buf);
  EXPECT_STREQ(buf, "07/Mar/2005:09:05:00");
  KlvAdvanceClock(60);
  stat.SetUploadStatus(3);
  stat.GetUploadTime(buf, sizeof buf);
  EXPECT_STREQ(buf, "07/Mar/2005:09:05:00");
  stat.SetUploadBytes(1000);
  stat.SetUploadBytesRec(400);
  EXPECT_EQ(stat.GetUploadBytes(), 1000u);
  EXPECT_EQ(stat.GetUploadBytesRec(), 400u);
}

TEST(Stat, CountsAreKeptPerKind) {
  CStat stat;
  stat.AddTotRequests(REQ_LIST);
  stat.AddTotRequests(REQ_LIST);
  stat.AddBlockRequests(REQ_LIST);
  stat.AddTotRequests(REQ_CATEGORY);
  stat.AddTotRequests(static_cast<eRequestType>(7));  // ignored
  EXPECT_EQ(stat.GetTotRequests(REQ_LIST), 2u);
  EXPECT_EQ(stat.GetBlockRequests(REQ_LIST), 1u);
  EXPECT_EQ(stat.GetTotRequests(REQ_CONTENT), 0u);
  EXPECT_EQ(stat.GetTotRequests(REQ_URL), 0u);
  EXPECT_EQ(stat.GetTotRequests(REQ_CATEGORY), 1u);
  EXPECT_EQ(stat.GetBlockRequests(REQ_CATEGORY), 0u);
  // Kind 7 is outside the counted kinds, so it is neither added nor read back.
  EXPECT_EQ(stat.GetTotRequests(static_cast<eRequestType>(7)), 0u);
  // The global instance is untouched by the local ones.
  EXPECT_EQ(g_Stat.GetUploadStatus(), 0);
}

// Threads with a number of their own add to their part without a locked step; more
// threads than numbers share the last part; a number given back keeps its part's counts.
TEST(Stat, ConcurrentCountsAreExact) {
  for (int count : {8, kThreadNumbers + 8}) {
    SCOPED_TRACE(count);
    CStat stat;
    {
      // The counts are read only after this block has destroyed the threads.
      std::vector<klvtest::CJoiningThread> threads;
      for (int t = 0; t < count; ++t)
        threads.emplace_back([&stat, t] {
          for (int i = 0; i < 20000; ++i) {
            stat.AddTotRequests(static_cast<eRequestType>(t % 2));
            if (i % 4 == 0) stat.AddBlockRequests(static_cast<eRequestType>(t % 2));
          }
        });
    }
    // Kinds alternate by thread index, so half the threads feed REQ_LIST and half REQ_CONTENT;
    // with 8 threads each kind gets 4 × 20000 totals and 4 × 5000 blocks, since i % 4 == 0 holds
    // for a quarter of the 20000 rounds.
    const uint64_t half = static_cast<uint64_t>(count / 2);
    EXPECT_EQ(stat.GetTotRequests(REQ_LIST), half * 20000);
    EXPECT_EQ(stat.GetTotRequests(REQ_CONTENT), half * 20000);
    EXPECT_EQ(stat.GetBlockRequests(REQ_LIST), half * 5000);
    EXPECT_EQ(stat.GetBlockRequests(REQ_CONTENT), half * 5000);
  }
}
