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
#include "tests/support/TempDir.h"
#include "tests/support/TestDaemon.h"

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

// Runs a script of this folder against the administration server of inst, as the test
// administrator, its screenshots into the build's artefacts and extra after its usual
// arguments (quoted for the shell). What it printed goes to printed; the result is
// system()'s status, 0 when every check of the script passed.
inline int RunBrowserScript(const CTestInstallation &inst, const std::string &script,
                            const std::string &extra, std::string &printed) {
  std::string out = std::string(KLV_BINARY_DIR) + "/artefacts/admin-browser";
  std::string log = inst.File("browser.log");
  std::string cmd = "cd " + BrowserScriptDir() + " && timeout 240 node " + script +
                    " --base http://127.0.0.1:" + std::to_string(inst.adminPort) +
                    " --user admin --password test-password --out " + out + " --manager " +
                    inst.File("manager") + " " + extra + " > " + log + " 2>&1";
  int status = system(cmd.c_str());
  printed = CTempDir::Read(log);
  return status;
}

}  // namespace klvtest

#define KLV_NEED_BROWSER() KLV_NEED(klvtest::BrowserMissing())
