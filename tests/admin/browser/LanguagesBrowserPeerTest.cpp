// The administration interface in every language the installation carries, in a real
// browser against a running kelvane_server: Debian's chromium driven by playwright-core
// (language_pages.cjs beside this file). Screenshots of the menu, the configuration page
// and the block page in two languages are kept under the build folder
// (artefacts/language-pages/).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/admin/PagesTestKit.h"
#include "tests/admin/browser/BrowserKit.h"
#include "tests/support/LocalPeer.h"

using namespace klvtest;

namespace {

const std::string kScriptDir = BrowserScriptDir();

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(LanguagesBrowser, EveryInstalledLanguageFromTheLanguageBarThroughEveryMenuLink) {
  KLV_NEED_BROWSER();
  // An installation made for a language other than English opens in it.
  CTestInstallOptions options;
  options.language = "deu";
  CPagesDaemon d(options);
  ASSERT_TRUE(d.Inst().Ok()) << d.Inst().Error();
  // The reporting product is nowhere: a loopback port where nothing listens, so the
  // reports page answers at once.
  d.Write("etc/reporter.conf",
          "dir_ip \"127.0.0.1\"\nport " + std::to_string(FreeLoopbackPort()) + "\n");
  // The cluster pages of the menu come from the real nodegrid, which the installer put in.
  ASSERT_EQ(access(d.Inst().File("manager/nodegrid/nodegrid").c_str(), X_OK), 0);
  ASSERT_TRUE(d.Start());
  std::string out = std::string(KLV_BINARY_DIR) + "/artefacts/language-pages";
  std::string log = d.Inst().File("browser.log");
  std::string cmd =
      "cd " + kScriptDir + " && timeout 280 node language_pages.cjs --base http://127.0.0.1:" +
      std::to_string(d.Inst().adminPort) + " --user admin --password test-password --out " + out +
      " --manager " + d.Inst().File("manager") + " --home " + options.language + " > " + log +
      " 2>&1";
  int status = system(cmd.c_str());
  std::string printed = CTempDir::Read(log);
  EXPECT_EQ(status, 0) << printed;
  // Every catalogue the installation carries was visited.
  std::string first, last;
  for (const char *lang : {"esp", "eng", "fra", "deu", "eus", "ita", "por"}) {
    if (!Exists(d.Inst().File(std::string("manager/") + lang + "/Mensajes.txt"))) continue;
    if (first.empty()) first = lang;
    last = lang;
    EXPECT_NE(printed.find(std::string("ok: every response was 200 (") + lang + ")"),
              std::string::npos)
        << lang << "\n"
        << printed;
  }
  ASSERT_FALSE(first.empty());
  EXPECT_NE(d.Read("etc/config.conf").find("block_page_lang \"" + last + "\"\n"),
            std::string::npos);
  for (const std::string &lang : {first, last})
    for (const char *shot : {"menu-", "config-", "block-"})
      EXPECT_TRUE(Exists(out + "/" + shot + lang + ".png")) << shot << lang;
}
