// The settings pages in a real browser against a running kelvane_server: Debian's
// chromium driven by playwright-core (settings_pages.cjs beside this file). The
// installation carries a hundred user categories of the content type, so that saving a
// rule with every category checked shows the request still fits the server's limit.
// The rule's life and the other pages are two tests, each with a daemon of its own, so
// that they run side by side. Screenshots are kept under the build folder
// (artefacts/admin-browser/).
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

// An installation with the hundred user categories, its daemon started, and one part of
// settings_pages.cjs run against it.
class SettingsBrowser : public testing::Test {
 protected:
  void SetUp() override {
    KLV_NEED_BROWSER();
    ASSERT_TRUE(m_d.Inst().Ok()) << m_d.Inst().Error();
    ASSERT_TRUE(WriteUserCategories(m_d.Inst().File("files/categoryuserex.edu")));
    ASSERT_TRUE(m_d.Start());
  }

  // Runs the part ("rule" or "pages"); what it printed. Its exit status is checked.
  std::string RunPart(const std::string &part) {
    std::string log = m_d.Inst().File("browser.log");
    std::string cmd =
        "cd " + kScriptDir + " && timeout 240 node settings_pages.cjs --base http://127.0.0.1:" +
        std::to_string(m_d.Inst().adminPort) + " --user admin --password test-password --out " +
        m_out + " --catalogue " + KLV_SOURCE_DIR + "/sample/manager --rules " +
        m_d.Inst().File("etc/kelvane.conf") + " --categories " + std::to_string(kUserCategories) +
        " --part " + part + " > " + log + " 2>&1";
    int status = system(cmd.c_str());
    std::string printed = CTempDir::Read(log);
    EXPECT_EQ(status, 0) << printed;
    return printed;
  }

  bool Shot(const char *name) const {
    struct stat st;
    return stat((m_out + "/" + name).c_str(), &st) == 0;
  }

  CPagesDaemon m_d;
  const std::string m_out = std::string(KLV_BINARY_DIR) + "/artefacts/admin-browser";
};

}  // namespace

TEST_F(SettingsBrowser, RuleWorkflow) {
  std::string rulesBefore = m_d.Read("etc/kelvane.conf");
  std::string printed = RunPart("rule");
  EXPECT_NE(printed.find("ok: the rule file no longer holds it"), std::string::npos) << printed;
  EXPECT_NE(printed.find("ok: the save of every category is a request of"), std::string::npos);
  // The rule came and went: the other rules are as they were.
  EXPECT_EQ(m_d.Read("etc/kelvane.conf"), rulesBefore);
  EXPECT_TRUE(Shot("rule-rename.png"));
}

TEST_F(SettingsBrowser, EverySettingsPage) {
  std::string printed = RunPart("pages");
  EXPECT_NE(printed.find("ok: the agent is saved"), std::string::npos) << printed;
  EXPECT_NE(m_d.Read("etc/config.conf").find("block_page_lang \"esp\"\n"), std::string::npos);
  EXPECT_EQ(m_d.Read("files/juegosyesuser.edu"), "");  // emptied by the last step of the list
  EXPECT_NE(m_d.Read("etc/dcserver.conf").find("server \"127.0.0.1\"\nport 10240\n"),
            std::string::npos);
  // Typed with '/' and '<', which the form sends escaped.
  EXPECT_NE(m_d.Read("etc/authen.conf").find("ClientCertsLDAPField \"cert/Hash<1>\"\n"),
            std::string::npos)
      << m_d.Read("etc/authen.conf");
  for (const char *shot : {"config.png", "classification.png"}) EXPECT_TRUE(Shot(shot)) << shot;
}
