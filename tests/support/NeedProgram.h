// What a test needs from the machine. scripts/setup.sh installs every program a test
// starts, so a test that finds one missing, or a peer that cannot start, fails and says
// what it lacks: a skipped test is a test that did not run, and a missing program is a
// fault of the set-up, not a reason to pass. On a developer's own machine
// KLV_ALLOW_SKIPS=1 turns these failures into skips with the same reason.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace klvtest {

// The path of a program: name itself when it holds a '/' and is executable, otherwise
// the first executable of that name in the folders of PATH, then in /usr/sbin, /sbin and
// /usr/local/sbin (which a user's PATH often lacks); empty when there is none.
std::string FindProgram(const std::string &name);
// The programs of names that FindProgram does not find, joined by ", "; empty when all
// are there.
std::string MissingPrograms(const std::vector<std::string> &names);
// Whether KLV_ALLOW_SKIPS=1 is set.
bool SkipsAllowed();

}  // namespace klvtest

// Ends the test when why, the reason it cannot run here, is not empty: a failure, or a
// skip with KLV_ALLOW_SKIPS=1. For a test body, SetUp or a void helper (it returns from
// the function, as ASSERT does).
#define KLV_NEED(why)                                                                 \
  do {                                                                                \
    const std::string klvNeedWhy_ = (why);                                            \
    if (!klvNeedWhy_.empty()) {                                                       \
      if (klvtest::SkipsAllowed())                                                    \
        GTEST_SKIP() << "cannot run here (KLV_ALLOW_SKIPS=1): " << klvNeedWhy_;       \
      FAIL() << "cannot run here: " << klvNeedWhy_                                    \
             << " (scripts/setup.sh installs what the tests need; KLV_ALLOW_SKIPS=1 " \
                "skips such a test instead)";                                         \
    }                                                                                 \
  } while (0)

// KLV_NEED for programs: fails (or skips) naming each one of the list that is missing.
#define KLV_NEED_PROGRAMS(...) KLV_NEED(klvtest::MissingPrograms({__VA_ARGS__}))
