// The administration interface in every language the installation carries, in a real
// browser against a running kelvane_server: Debian's chromium driven by playwright-core
// (language_pages.cjs beside this file), one language a test, so that the seven walks run
// side by side and each has a bound of its own. Screenshots of the menu, the configuration
// page and the block page in the first and the last language are kept under the build
// folder (artefacts/language-pages/).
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

// Every language of the interface, in the order of its language bar; the installation
// carries a catalogue for each.
const char *const kLanguages[] = {"esp", "eng", "fra", "deu", "eus", "ita", "por"};

class LanguagesBrowser : public testing::TestWithParam<const char *> {};

}  // namespace

TEST_P(LanguagesBrowser, FromTheLanguageBarThroughEveryMenuLink) {
  KLV_NEED_BROWSER();
  const std::string lang = GetParam();
  // An installation made for a language other than English opens in it.
  CTestInstallOptions options;
  options.language = "deu";
  CPagesDaemon d(options);
  ASSERT_TRUE(d.Inst().Ok()) << d.Inst().Error();
  ASSERT_TRUE(Exists(d.Inst().File("manager/" + lang + "/Mensajes.txt"))) << lang;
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
      "cd " + kScriptDir + " && timeout 240 node language_pages.cjs --base http://127.0.0.1:" +
      std::to_string(d.Inst().adminPort) + " --user admin --password test-password --out " + out +
      " --manager " + d.Inst().File("manager") + " --home " + options.language + " --lang " + lang +
      " > " + log + " 2>&1";
  int status = system(cmd.c_str());
  std::string printed = CTempDir::Read(log);
  EXPECT_EQ(status, 0) << printed;
  EXPECT_NE(printed.find("ok: every response was 200 (" + lang + ")"), std::string::npos)
      << printed;
  // The block page's language was saved as this one.
  EXPECT_NE(d.Read("etc/config.conf").find("block_page_lang \"" + lang + "\"\n"),
            std::string::npos);
  if (lang == kLanguages[0] || lang == std::end(kLanguages)[-1])
    for (const char *shot : {"menu-", "config-", "block-"})
      EXPECT_TRUE(Exists(out + "/" + shot + lang + ".png")) << shot << lang;
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, LanguagesBrowser, testing::ValuesIn(kLanguages),
                         [](const testing::TestParamInfo<const char *> &info) {
                           return std::string(info.param);
                         });
