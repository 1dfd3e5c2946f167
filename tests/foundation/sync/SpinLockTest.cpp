#include "foundation/sync/SpinLock.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/JoiningThread.h"

// More threads than the machine may have cores: a waiter whose holder is not running
// yields instead of spinning on.
TEST(SpinLock, SerialisesConcurrentIncrements) {
  CSpinLock lock;
  long total = 0;
  std::vector<klvtest::CJoiningThread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50000; ++i) {
        CSpinGuard guard(lock);
        ++total;
      }
    });
  for (auto &th : threads) th.Join();
  EXPECT_EQ(total, 800000);
}
