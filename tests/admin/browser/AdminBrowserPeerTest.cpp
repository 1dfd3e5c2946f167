// The administration pages in a real browser: Debian's chromium, driven by
// playwright-core (admin_pages.cjs beside this file), against the server of this
// process. Screenshots are kept under the build folder (artefacts/admin-browser/).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "tests/admin/AdminTestKit.h"
#include "tests/admin/browser/BrowserKit.h"

using namespace klvtest;

namespace {

const std::string kScriptDir = BrowserScriptDir();

}  // namespace

TEST(AdminBrowser, BlockPageMenuFramesAndContactPage) {
  KLV_NEED_BROWSER();
  CAdminInstall install;
  ASSERT_TRUE(g_Config.SetBlockPageLang("esp"));
  CAdminServer server(8);
  ASSERT_TRUE(server.Ok());
  std::string out = std::string(KLV_BINARY_DIR) + "/artefacts/admin-browser";
  std::string log = install.File("browser.log");
  std::string cmd = "cd " + kScriptDir +
                    " && timeout 240 node admin_pages.cjs --base http://127.0.0.1:" +
                    std::to_string(server.Port()) + " --user admin --password secret --out " + out +
                    " --block-lang esp > " + log + " 2>&1";
  int status = system(cmd.c_str());
  g_Config.SetBlockPageLang("eng");
  std::string printed = CTempDir::Read(log);
  EXPECT_EQ(status, 0) << printed;
  EXPECT_NE(printed.find("ok: the URL ran no script"), std::string::npos) << printed;
  EXPECT_NE(printed.find("ok: the raw URL ran no script"), std::string::npos) << printed;
  struct stat st;
  for (const char *shot :
       {"block-page.png", "block-page-raw.png", "frames-eng.png", "frames-esp.png"})
    EXPECT_EQ(stat((out + "/" + shot).c_str(), &st), 0) << shot;
}
