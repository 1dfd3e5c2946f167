// What the C++ drivers of the browser scripts share: the folder of the scripts (where
// node runs them) and why the browser cannot run on this machine. A test that drives
// the browser starts with KLV_NEED_BROWSER(): without Debian's chromium, node or
// playwright-core it fails (tests/support/NeedProgram.h), as scripts/setup.sh installs
// them all.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/NeedProgram.h"

namespace klvtest {

inline std::string BrowserScriptDir() {
  return std::string(KLV_SOURCE_DIR) + "/tests/admin/browser";
}

// Why the browser cannot run here, or empty when it can.
inline std::string BrowserMissing() {
  if (FindProgram("/usr/bin/chromium").empty())
    return "/usr/bin/chromium (Debian package chromium)";
  if (FindProgram("node").empty()) return "node";
  struct stat st;
  std::string dir = BrowserScriptDir();
  if (stat((dir + "/node_modules/playwright-core").c_str(), &st) != 0)
    return "playwright-core in " + dir + "/node_modules (scripts/setup.sh installs it)";
  return "";
}

}  // namespace klvtest

#define KLV_NEED_BROWSER() KLV_NEED(klvtest::BrowserMissing())
