// The settings pages in a real browser against a running kelvane_server: Debian's
// chromium driven by playwright-core (settings_pages.cjs beside this file). The
// installation carries a hundred user categories of the content type, so that saving a
// rule with every category checked shows the request still fits the server's limit.
// Screenshots are kept under the build folder (artefacts/admin-browser/).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "filter/categories/CategoryFiles.h"
#include "filter/categories/CategorySet.h"
#include "tests/admin/PagesTestKit.h"
#include "tests/admin/browser/BrowserKit.h"

using namespace klvtest;

namespace {

const std::string kScriptDir = BrowserScriptDir();
constexpr int kUserCategories = 100;

// files/categoryuserex.edu with the user categories, written by the project's writer.
bool WriteUserCategories(const std::string &path) {
  CCategorySet set;
  for (int i = 0; i < kUserCategories; ++i) {
    char name[32];
    snprintf(name, sizeof name, "cat_de_prueba_%03d", i);
    if (!AppendUserCatEx(set, name, "C", path.c_str()) || !set.AddCategory(name, true))
      return false;
    set.AddType(set.GetIdx(name), CAT_CONTENT);
  }
  return true;
}

}  // namespace

TEST(SettingsBrowser, RuleWorkflowAndEverySettingsPage) {
  KLV_NEED_BROWSER();
  CPagesDaemon d;
  ASSERT_TRUE(d.Inst().Ok()) << d.Inst().Error();
  ASSERT_TRUE(WriteUserCategories(d.Inst().File("files/categoryuserex.edu")));
  ASSERT_TRUE(d.Start());
  std::string rulesBefore = d.Read("etc/kelvane.conf");
  std::string out = std::string(KLV_BINARY_DIR) + "/artefacts/admin-browser";
  std::string log = d.Inst().File("browser.log");
  std::string cmd =
      "cd " + kScriptDir + " && timeout 280 node settings_pages.cjs --base http://127.0.0.1:" +
      std::to_string(d.Inst().adminPort) + " --user admin --password test-password --out " + out +
      " --catalogue " + KLV_SOURCE_DIR + "/sample/manager --rules " +
      d.Inst().File("etc/kelvane.conf") + " --categories " + std::to_string(kUserCategories) +
      " > " + log + " 2>&1";
  int status = system(cmd.c_str());
  std::string printed = CTempDir::Read(log);
  EXPECT_EQ(status, 0) << printed;
  EXPECT_NE(printed.find("ok: the rule file no longer holds it"), std::string::npos) << printed;
  EXPECT_NE(printed.find("ok: the save of every category is a request of"), std::string::npos);
  // The rule came and went: the other rules are as they were.
  EXPECT_EQ(d.Read("etc/kelvane.conf"), rulesBefore);
  EXPECT_NE(d.Read("etc/config.conf").find("block_page_lang \"esp\"\n"), std::string::npos);
  EXPECT_EQ(d.Read("files/juegosyesuser.edu"), "");  // emptied by the last step of the list
  EXPECT_NE(d.Read("etc/dcserver.conf").find("server \"127.0.0.1\"\nport 10240\n"),
            std::string::npos);
  struct stat st;
  for (const char *shot : {"rule-rename.png", "config.png", "classification.png"})
    EXPECT_EQ(stat((out + "/" + shot).c_str(), &st), 0) << shot;
}
