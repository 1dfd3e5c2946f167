// What the C++ drivers of the browser scripts share: the folder of the scripts (where
// node runs them) and why the browser cannot run on this machine. A test that drives
// the browser starts with KLV_NEED_BROWSER(): without Debian's chromium, node or
// playwright-core it is skipped, or fails on CI, where they must be present.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

namespace klvtest {

inline std::string BrowserScriptDir() {
  return std::string(KLV_SOURCE_DIR) + "/tests/admin/browser";
}

// Why the browser cannot run here, or empty when it can.
inline std::string BrowserMissing() {
  struct stat st;
  if (stat("/usr/bin/chromium", &st) != 0) return "/usr/bin/chromium (Debian package chromium)";
  if (system("command -v node > /dev/null 2>&1") != 0) return "node";
  std::string dir = BrowserScriptDir();
  if (stat((dir + "/node_modules/playwright-core").c_str(), &st) != 0)
    return "playwright-core in " + dir + "/node_modules (scripts/setup.sh installs it)";
  return "";
}

}  // namespace klvtest

#define KLV_NEED_BROWSER()                                      \
  do {                                                          \
    std::string missing = klvtest::BrowserMissing();            \
    if (!missing.empty()) {                                     \
      if (getenv("CI")) FAIL() << "missing on CI: " << missing; \
      GTEST_SKIP() << "missing: " << missing;                   \
    }                                                           \
  } while (0)
