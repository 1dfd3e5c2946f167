#include "service/decision/ContentDownload.h"

#include <gtest/gtest.h>

namespace {

TEST(AllowUnloading, DownloadsOnlyWhileMoreThanTheThresholdOfThreadsIsIdle) {
  CAllowUnloading gate(10);
  EXPECT_FALSE(gate.AllowUnloading());  // no pool yet
  gate.SetThreadsNumber(20);
  EXPECT_TRUE(gate.AllowUnloading());
  for (int i = 0; i < 9; ++i) gate.IncreasesThread();
  EXPECT_TRUE(gate.AllowUnloading());  // 11 idle
  gate.IncreasesThread();
  EXPECT_FALSE(gate.AllowUnloading());  // 10 idle
  for (int i = 0; i < 12; ++i) gate.DecrementarThread();
  gate.IncreasesThread();  // busy never went below 0
  EXPECT_TRUE(gate.AllowUnloading());
  gate.SetThreadsNumber(5);  // the default log server: never
  gate.DecrementarThread();
  EXPECT_FALSE(gate.AllowUnloading());
  gate.SetThreshold(2);
  EXPECT_TRUE(gate.AllowUnloading());
}

}  // namespace
