// The reporting product's pages against a web server standing in for the product
// (python3's http.server on a free loopback port): the probe decides what the page's
// script does; the store page writes reporter.conf.
#include "admin/system/ReporterPages.h"

#include <gtest/gtest.h>

#include "foundation/system/ProgramSettings.h"
#include "tests/admin/AdminTestKit.h"
#include "tests/support/LocalPeer.h"

using namespace klvtest;

namespace {

std::string Page(const std::string &query) {
  std::string q = query;
  return Capture([&](int s) { CGILaunchReporter(&q[0], s); });
}

std::string Store(const std::string &query, bool *relay) {
  std::string q = query;
  return Capture([&](int s) { *relay = CGIStoreReporter(&q[0], s); });
}

}  // namespace

TEST(ReporterPages, TheProbeDecidesBetweenOpeningAndTheAlert) {
  CAdminInstall install;
  int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  CLocalPeer product;
  ASSERT_TRUE(product.Start({"python3", "-m", "http.server", std::to_string(port), "--bind",
                             "127.0.0.1", "--directory", install.File("logs")}));
  ASSERT_TRUE(product.WaitForPort(port));
  install.Dir().Write("etc/reporter.conf",
                      "dir_ip \"127.0.0.1\"\nport " + std::to_string(port) + "\n");
  std::string page = Page("LANG=eng");
  EXPECT_NE(page.find("<body class=\"pagina\" onload=fnRedirectReporter()>"), std::string::npos)
      << page;
  EXPECT_NE(page.find("id=\"ReporterIp\" value=\"127.0.0.1\""), std::string::npos);
  EXPECT_NE(page.find("value=\"" + std::to_string(port) + "\""), std::string::npos);
  product.Stop();
  page = Page("LANG=eng");
  EXPECT_NE(page.find("onload=fnShowAlert()>"), std::string::npos) << page;
  EXPECT_NE(Page("x=1").find("names no language"), std::string::npos);
}

// Without reporter.conf the reporting program is taken to run beside the daemon: the page
// offers the address the daemon is reached at, the bound one when the daemon is bound.
TEST(ReporterPages, WithoutSettingsTheProductIsLookedForAtTheDaemonsAddress) {
  CAdminInstall install;
  const uint32_t saved = g_ulBindIpLocal;
  g_ulBindIpLocal = 0x7f000002;
  std::string page = Page("LANG=eng");
  g_ulBindIpLocal = saved;
  EXPECT_NE(page.find("id=\"ReporterIp\" value=\"127.0.0.2\""), std::string::npos) << page;
}

TEST(ReporterPages, StoreWritesReporterConf) {
  CAdminInstall install;
  bool relay = false;
  std::string page = Store("LANG=eng&ReporterIp=10.0.0.7&ReporterPort=10240", &relay);
  EXPECT_TRUE(relay);
  EXPECT_NE(page.find("onload=fnRedirectFilter(0)>"), std::string::npos) << page;
  EXPECT_EQ(CTempDir::Read(install.File("etc/reporter.conf")), "dir_ip \"10.0.0.7\"\nport 10240\n");
  page = Store("LANG=eng&ReporterIp=<h>&ReporterPort=1", &relay);
  EXPECT_NE(page.find("onload=fnRedirectFilter(1)>"), std::string::npos);
  EXPECT_NE(page.find("value=\"&lt;h&gt;\""), std::string::npos);
  EXPECT_EQ(page.find("<h>"), std::string::npos);
  for (const char *bad :
       {"LANG=eng&ReporterIp=x&ReporterPort=99999999999", "LANG=eng&ReporterPort=1",
        "LANG=eng&ReporterIp=x", "ReporterIp=x&ReporterPort=1"}) {
    page = Store(bad, &relay);
    EXPECT_NE(page.find("names no language"), std::string::npos) << bad;
    EXPECT_FALSE(relay) << bad;
    EXPECT_EQ(CTempDir::Read(install.File("etc/reporter.conf")), "dir_ip \"<h>\"\nport 1\n");
  }
  // An address the file cannot hold: its own message, and back to the form.
  for (const char *bad :
       {"LANG=eng&ReporterIp=a\"b&ReporterPort=1", "LANG=eng&ReporterIp=a#b&ReporterPort=1",
        "LANG=xyz&ReporterIp=a#b&ReporterPort=1"}) {
    page = Store(bad, &relay);
    EXPECT_NE(page.find("<html><body>Error: the address of the reporting program holds "
                        "characters that cannot be stored"),
              std::string::npos)
        << bad << page;
    EXPECT_NE(page.find("');history.back();</script></body></html>\r\n"), std::string::npos);
    EXPECT_FALSE(relay) << bad;
    EXPECT_EQ(CTempDir::Read(install.File("etc/reporter.conf")), "dir_ip \"<h>\"\nport 1\n");
  }
}

// The form sends the address as its ISO-8859-1 page escapes it; the file holds what was
// typed, and the form shows it so, so that saving it again stores the same text.
TEST(ReporterPages, StoreKeepsTheAddressTyped) {
  CAdminInstall install;
  struct Case {
    const char *sent, *typed;
  } cases[] = {
      {"%3A%3A1", "::1"},
      {"fe80%3A%3A1%25eth0", "fe80::1%eth0"},
      {"%5B2001%3Adb8%3A%3A7%5D", "[2001:db8::7]"},
      {"informes+central", "informes central"},
      {"r%E9porter.example", "r\xe9porter.example"},
  };
  for (const auto &c : cases) {
    bool relay = false;
    std::string page =
        Store(std::string("LANG=eng&ReporterIp=") + c.sent + "&ReporterPort=10240", &relay);
    EXPECT_TRUE(relay) << c.sent;
    EXPECT_EQ(CTempDir::Read(install.File("etc/reporter.conf")),
              std::string("dir_ip \"") + c.typed + "\"\nport 10240\n")
        << c.sent;
    EXPECT_NE(page.find(std::string("id=\"ReporterIp\" value=\"") + c.typed + "\""),
              std::string::npos)
        << c.sent;
  }
  // Decoded, a quote, hash sign, line end or NUL cannot be stored: the page's own refusal.
  for (const char *bad : {"a%22b", "a%23b", "a%0Ab", "a%00b"}) {
    bool relay = true;
    std::string page = Store(std::string("LANG=eng&ReporterIp=") + bad + "&ReporterPort=1", &relay);
    EXPECT_NE(page.find("Error: the address of the reporting program holds characters"),
              std::string::npos)
        << bad << page;
    EXPECT_FALSE(relay) << bad;
    EXPECT_EQ(CTempDir::Read(install.File("etc/reporter.conf")),
              "dir_ip \"r\xe9porter.example\"\nport 10240\n");
  }
}
