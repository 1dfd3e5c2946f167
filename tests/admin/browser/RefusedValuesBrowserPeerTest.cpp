// Values the settings files cannot hold, typed into the settings pages of a real browser
// against a running kelvane_server: Debian's chromium driven by playwright-core
// (refused_values.cjs beside this file). Every save is refused and no file changes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "tests/admin/PagesTestKit.h"
#include "tests/admin/browser/BrowserKit.h"

using namespace klvtest;

TEST(RefusedValuesBrowser, EachRefusalShowsItsMessageAndGoesBackToTheForm) {
  KLV_NEED_BROWSER();
  CPagesDaemon d;
  ASSERT_TRUE(d.Inst().Ok()) << d.Inst().Error();
  ASSERT_TRUE(d.Start());
  std::vector<std::string> rules = RuleNames(d.Read("etc/kelvane.conf"));
  ASSERT_FALSE(rules.empty());
  std::map<std::string, std::string> before;
  for (const char *file : {"etc/config.conf", "etc/authen.conf", "etc/kelvane.conf",
                           "etc/blocking.conf", "etc/admin.cfg"})
    before[file] = d.Read(file);
  std::string printed;
  int status =
      RunBrowserScript(d.Inst(), "refused_values.cjs", "--rule '" + rules[0] + "'", printed);
  EXPECT_EQ(status, 0) << printed;
  for (const auto &file : before) EXPECT_EQ(d.Read(file.first), file.second) << file.first;
}
