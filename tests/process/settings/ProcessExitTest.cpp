/*
 * Checks how the process ends. With no exit object registered, End ends the process with the
 * code's low eight bits (-1 gives 255). A registered IProcessExit takes over, and registering
 * nullptr brings back the default.
 */
#include "process/settings/ProcessExit.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

namespace {

// An exit that records its status instead of ending the test.
class CRecordedExit : public klv::process::IProcessExit {
 public:
  // Prints the code and exits with 100, so the death test can tell this path from the default.
  [[noreturn]] void End(int code) override {
    fprintf(stderr, "recorded exit %d\n", code);
    fflush(stderr);
    _exit(100);
  }
};

}  // namespace

TEST(ProcessExit, WithoutARegisteredStopTheProcessEndsAtOnceWithTheLowEightBits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(klv::process::ProcessExit().End(3), ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(klv::process::ProcessExit().End(-1), ::testing::ExitedWithCode(255), "");
}

TEST(ProcessExit, TheRegisteredStopEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static CRecordedExit recorded;
  klv::process::SetProcessExit(&recorded);
  EXPECT_EXIT(klv::process::ProcessExit().End(7), ::testing::ExitedWithCode(100),
              "recorded exit 7");
  klv::process::SetProcessExit(nullptr);
  EXPECT_EXIT(klv::process::ProcessExit().End(7), ::testing::ExitedWithCode(7), "");
}
