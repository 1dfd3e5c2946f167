// The address typed on the repeated-attempt page is the address the notice mail goes to:
// saved through the page as its script sends it, stored in blocking.conf, and mailed to a
// real SMTP server (aiosmtpd) both from the settings in force and from the stored file.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "admin/blocking/BlockingPages.h"
#include "filter/blocking/BlockingMail.h"
#include "filter/blocking/Blockings.h"
#include "tests/admin/AdminTestKit.h"
#include "tests/support/SmtpPeer.h"

using namespace klvtest;

namespace {

// As the page's script sends a text: ISO-8859-1, every byte but [A-Za-z0-9_.~:/-] as %XX.
std::string AsThePageSends(const std::string &typed) {
  std::string out;
  for (unsigned char c : typed) {
    if (isalnum(c) && c < 0x80) {
      out += static_cast<char>(c);
    } else if (strchr("_.~:/-", c) && c != '\0') {
      out += static_cast<char>(c);
    } else {
      char code[4];
      snprintf(code, sizeof code, "%%%02X", c);
      out += code;
    }
  }
  return out;
}

}  // namespace

TEST(BlockingPagesPeer, TheMailGoesToTheAddressTyped) {
  CSmtpPeer smtp;
  ASSERT_TRUE(smtp.Ready());
  CAdminInstall install;
  klv::filter::g_usBlockingMailPort = smtp.Port();
  struct Case {
    const char *typed;  // ISO-8859-1, as the page's field holds it
    const char *sent;   // the address on the wire
  } cases[] = {
      {"it+alerts@example.org", "it+alerts@example.org"},
      {"r&d@example.org", "r&d@example.org"},
      {"100%off@example.org", "100%off@example.org"},
      {"it%2Balerts@example.org", "it%2Balerts@example.org"},
      {"jos\xe9.m\xfcller@example.org", "jos\xc3\xa9.m\xc3\xbcller@example.org"},
  };
  std::string expected;
  int closed = 0;
  for (const Case &c : cases) {
    std::string query =
        "LANG=eng&blocking_type=1&control_time=60&max_blockings=3&blocking_time=300&"
        "stop_requests=1&stop_url=&send_mail=1&mail_server=" +
        AsThePageSends("127.0.0.1") + "&mail_address=" + AsThePageSends(c.typed);
    bool relay = false;
    std::string page = Capture([&](int s) { relay = CGIBlockingsWrite(&query[0], s); });
    ASSERT_TRUE(relay) << c.typed << page;
    std::string conf = CTempDir::Read(install.File("etc/blocking.conf"));
    EXPECT_NE(conf.find("mail_address \"" + std::string(c.typed) + "\"\n"), std::string::npos)
        << conf;
    CBlockingConfig stored;
    ASSERT_TRUE(LoadBlockingConfig(install.File("etc/blocking.conf").c_str(), stored));
    for (CBlockingConfig *settings : {&g_BlockingConfig, &stored}) {
      SendBlockingMail("bob", settings);
      ASSERT_TRUE(smtp.WaitClosed(++closed)) << smtp.Record();
      expected += "MAIL FROM " + std::string(c.sent) + "\nRCPT TO " + c.sent + "\nEND\nCLOSED\n";
      EXPECT_EQ(smtp.Record(), expected) << c.typed;
    }
  }
}
