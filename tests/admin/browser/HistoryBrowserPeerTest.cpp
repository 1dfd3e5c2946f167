// No navigation of a real browser repeats a change: Debian's chromium driven by
// playwright-core (history_pages.cjs beside this file) against a running kelvane_server,
// through the pages that go back in the history (the reload, the log flush, a refusal),
// the browser's Back and a reload of the page. The rule file shows each change once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/admin/PagesTestKit.h"
#include "tests/admin/browser/BrowserKit.h"

using namespace klvtest;

TEST(HistoryBrowser, BackReloadAndTheirAlertPagesNeverAskForAChangeAgain) {
  KLV_NEED_BROWSER();
  CPagesDaemon d;
  ASSERT_TRUE(d.Inst().Ok()) << d.Inst().Error();
  ASSERT_TRUE(d.Start());
  std::vector<std::string> rules = RuleNames(d.Read("etc/kelvane.conf"));
  ASSERT_GE(rules.size(), 2u);
  const std::string rule = rules[1];
  std::string printed;
  int status = RunBrowserScript(
      d.Inst(), "history_pages.cjs",
      "--rules " + d.Inst().File("etc/kelvane.conf") + " --rule '" + rule + "'", printed);
  EXPECT_EQ(status, 0) << printed;
  // Up, down, up: the rule stands one place higher than it did.
  std::swap(rules[0], rules[1]);
  std::string file = d.Read("etc/kelvane.conf");
  EXPECT_EQ(RuleNames(file), rules) << file;
  std::string block = RuleBlock(file, rule);
  EXPECT_NE(block.find("first.example"), std::string::npos) << block;
  EXPECT_EQ(block.find("a{b}"), std::string::npos) << block;
}
