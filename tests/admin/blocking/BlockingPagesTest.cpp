// The repeated-attempt blocking pages in-process: the settings page and its save into
// blocking.conf, the values its loader would refuse, and the list and release of the
// keys blocked now.
#include "admin/blocking/BlockingPages.h"

#include <gtest/gtest.h>
#include <string.h>

#include "filter/blocking/Blockings.h"
#include "filter/rules/Request.h"
#include "foundation/system/Clock.h"
#include "tests/admin/AdminTestKit.h"

using namespace klvtest;

namespace {

const char kSave[] =
    "LANG=eng&blocking_type=2&control_time=60&max_blockings=3&blocking_time=300&"
    "stop_requests=1&stop_url=http%3A%2F%2Fblock.local%2Fp+1&send_mail=0&mail_server=mail.local&"
    "mail_address=a%40b.c";

// g_BlockingConfig and g_Blockings are globals shared by every test, so each test starts from the
// same file, loaded fresh, with no key blocked.
class BlockingPages : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test stops if Write gives back an empty string.
    ASSERT_TRUE(m_install.Dir()
                    .Write("etc/blocking.conf",
                           "blocking_type 1\ncontrol_time 30\nmax_blockings 1\n"
                           "blocking_time 600\nstop_requests TRUE\nstop_url \"\"\n"
                           "send_mail FALSE\nmail_server \"\"\nmail_address \"\"\n")
                    .size());
    ASSERT_TRUE(LoadBlockingConfig(Conf().c_str(), g_BlockingConfig));
    // The reset empties the blocked keys left by an earlier test and ties the list to the settings
    // just loaded.
    g_Blockings.Reset(&g_BlockingConfig);
  }
  // Tests that fix or advance the clock would otherwise leave it changed for the tests that
  // follow.
  void TearDown() override { KlvResetClock(); }
  std::string Conf() { return m_install.File("etc/blocking.conf"); }
  // The page takes a writable char*, so it gets a copy of the query and never kSave itself; relay
  // takes the page's own result, and the text it wrote to the socket comes back.
  std::string Write(bool (*page)(char *, int), const std::string &query, bool *relay) {
    std::string q = query;
    return Capture([&](int s) { *relay = page(&q[0], s); });
  }
  // Pages that only show something need no field but LANG and return nothing.
  std::string Show(void (*page)(char *, int)) {
    std::string q = "LANG=eng";
    return Capture([&](int s) { page(&q[0], s); });
  }
  // SetUp sets max_blockings to 1, so one denied request is enough to block the user's key, as the
  // first test checks with one blocked key after one call.
  void Deny(const char *user, const char *url) {
    CRequest request(url, user, "10.0.0.1", nullptr, 0);
    g_Blockings.Add(request);
  }

  CAdminInstall m_install;
};

}  // namespace

// A save writes the keys in a fixed order and also releases every key blocked at the time.
TEST_F(BlockingPages, SaveWritesTheKeysInOrderAndUnblocksEverybody) {
  Deny("ann", "http://a/");
  std::vector<std::string> blocked;
  g_Blockings.GetBlockedKeys(blocked);
  ASSERT_EQ(blocked.size(), 1u);
  bool relay = false;
  std::string page = Write(CGIBlockingsWrite, kSave, &relay);
  EXPECT_TRUE(relay);
  // stop_requests=1 is stored as TRUE and send_mail=0 as FALSE; the texts are stored decoded and
  // quoted.
  EXPECT_EQ(CTempDir::Read(Conf()),
            "blocking_type 2\ncontrol_time 60\nmax_blockings 3\nblocking_time 300\n"
            "stop_requests TRUE\nstop_url \"http://block.local/p 1\"\nsend_mail FALSE\n"
            "mail_server \"mail.local\"\nmail_address \"a@b.c\"\n");
  blocked.clear();
  g_Blockings.GetBlockedKeys(blocked);
  EXPECT_TRUE(blocked.empty());
  // The answer is the settings page with the new values.
  for (const std::string &p : {page, Show(CGIBlockings)}) {
    EXPECT_NE(p.find("'2'"), std::string::npos) << p;
    EXPECT_NE(p.find("value=\"60\""), std::string::npos);
    EXPECT_NE(p.find("value=\"3\""), std::string::npos);
    EXPECT_NE(p.find("value=\"300\""), std::string::npos);
    EXPECT_NE(p.find("checked = true;"), std::string::npos);
    EXPECT_NE(p.find("checked = false;"), std::string::npos);
    EXPECT_NE(p.find("value=\"http://block.local/p 1\""), std::string::npos);
    EXPECT_NE(p.find("value=\"a@b.c\""), std::string::npos);
    EXPECT_EQ(p.find("$n"), std::string::npos);
    EXPECT_EQ(p.find("$sz"), std::string::npos);
    EXPECT_EQ(p.find("$b"), std::string::npos);
  }
  CBlockingConfig loaded;
  // What the save wrote must load again.
  EXPECT_TRUE(LoadBlockingConfig(Conf().c_str(), loaded));
}

// The mail texts are decoded once and stored as they were typed (in the page's
// ISO-8859-1); the page shows the stored text, so that saved again from what it shows, a
// text is stored as it was.
TEST_F(BlockingPages, MailTextsAreStoredAndShownAsTyped) {
  // The sent text is decoded once. "+" becomes a blank and %26 becomes "&", which the page then
  // shows as &amp;. %252B comes out as %2B and is not decoded again. %E9 stays one byte and %C3%A9
  // stays two, so no character set is converted.
  struct Case {
    const char *sent, *stored, *shown;
  } cases[] = {
      {"it%2Balerts%40example.org", "it+alerts@example.org", "it+alerts@example.org"},
      {"smtp+relay%261.example", "smtp relay&1.example", "smtp relay&amp;1.example"},
      {"it%252Balerts", "it%2Balerts", "it%2Balerts"},
      {"%E9t%C3%A9", "\xe9t\xc3\xa9", "\xe9t\xc3\xa9"},
  };
  for (const Case &c : cases) {
    std::string query = kSave;
    // Only the mail server value of kSave is swapped for the case's text.
    query.replace(query.find("mail.local"), strlen("mail.local"), c.sent);
    bool relay = false;
    std::string page = Write(CGIBlockingsWrite, query, &relay);
    EXPECT_TRUE(relay) << c.sent << page;
    EXPECT_NE(CTempDir::Read(Conf()).find("mail_server \"" + std::string(c.stored) + "\"\n"),
              std::string::npos)
        << c.sent;
    EXPECT_NE(page.find("id=\"mail_server\" value=\"" + std::string(c.shown) + "\""),
              std::string::npos)
        << c.sent << page;
  }
}

// A file saved before the texts were stored as typed holds the escaped form; it is read
// and shown as it stands, the address the mail goes to, rather than guessed back.
TEST_F(BlockingPages, AnEscapedStoredAddressIsShownAsItStands) {
  // The file is rewritten and loaded into the global settings, so the page shows what was read and
  // not what SetUp stored.
  ASSERT_TRUE(m_install.Dir()
                  .Write("etc/blocking.conf",
                         "blocking_type 1\ncontrol_time 30\nmax_blockings 1\n"
                         "blocking_time 600\nstop_requests TRUE\nstop_url \"\"\n"
                         "send_mail TRUE\nmail_server \"mail.local\"\n"
                         "mail_address \"it%2Balerts@example.org\"\n")
                  .size());
  ASSERT_TRUE(LoadBlockingConfig(Conf().c_str(), g_BlockingConfig));
  std::string page = Show(CGIBlockings);
  EXPECT_NE(page.find("id=\"mail_address\" value=\"it%2Balerts@example.org\""), std::string::npos)
      << page;
}

// A refused save must change neither the file, nor the settings in force, nor the blocked keys.
TEST_F(BlockingPages, ValuesTheLoaderRefusesAreRefused) {
  std::string before = CTempDir::Read(Conf());
  // q is taken by value, so kSave is never changed; when from is not found, the query comes back
  // as it was.
  auto replace = [](std::string q, const std::string &from, const std::string &to) {
    size_t at = q.find(from);
    return at == std::string::npos ? q : q.replace(at, from.size(), to);
  };
  // Each case turns one valid value into one the loader refuses: a type out of range, a zero
  // control time, a negative or non-numeric blocking time, or a max_blockings too large to fit.
  std::vector<std::string> queries = {
      replace(kSave, "blocking_type=2", "blocking_type=5"),
      replace(kSave, "blocking_type=2", "blocking_type=-1"),
      replace(kSave, "control_time=60", "control_time=0"),
      replace(kSave, "blocking_time=300", "blocking_time=-300"),
      replace(kSave, "blocking_time=300", "blocking_time=x"),
      replace(kSave, "max_blockings=3", "max_blockings=99999999999"),
  };
  // Every missing key, LANG included.
  for (const char *key :
       {"LANG=", "blocking_type=", "control_time=", "max_blockings=", "blocking_time=",
        "stop_requests=", "stop_url=", "send_mail=", "mail_server=", "mail_address="})
    queries.push_back(replace(kSave, key, "x_"));
  // Texts the file cannot hold: their error page says so and takes the browser back.
  std::vector<std::string> texts = {
      replace(kSave, "stop_url=http%3A%2F%2Fblock.local%2Fp+1", "stop_url=http%3A%2F%2Fx%0D%0Ay"),
      replace(kSave, "stop_url=http%3A%2F%2Fblock.local%2Fp+1", "stop_url=a%22b"),
      replace(kSave, "stop_url=http%3A%2F%2Fblock.local%2Fp+1", "stop_url=a%23b"),
      replace(kSave, "stop_url=http%3A%2F%2Fblock.local%2Fp+1",
              "stop_url=" + std::string(1001, 'u')),
      replace(kSave, "mail_server=mail.local", "mail_server=m\"x"),
      replace(kSave, "mail_address=a%40b.c", "mail_address=<a@b.c>"),
      // Decoded once, these escapes are the characters the file cannot hold.
      replace(kSave, "mail_server=mail.local", "mail_server=mail%0A.local"),
      replace(kSave, "mail_address=a%40b.c", "mail_address=a%22b%40c"),
      replace(kSave, "mail_address=a%40b.c", "mail_address=a%23b%40c"),
      replace(kSave, "mail_address=a%40b.c", "mail_address=%3Ca%40b.c%3E"),
  };
  // A key is blocked before the refused saves, so the last check can show that it is still
  // blocked.
  Deny("ann", "http://a/");
  for (const std::string &q : queries) {
    bool relay = true;
    std::string page = Write(CGIBlockingsWrite, q, &relay);
    // Any missing or bad value gets the same answer, the page about the missing LANG.
    EXPECT_NE(page.find("names no language (LANG)"), std::string::npos) << q << page;
    EXPECT_FALSE(relay) << q;
    EXPECT_EQ(CTempDir::Read(Conf()), before) << q;
  }
  for (const std::string &q : texts) {
    bool relay = true;
    std::string page = Write(CGIBlockingsWrite, q, &relay);
    // The error text starts right after the blank line that ends the headers, and the page ends
    // with a script that goes back in the browser's history.
    EXPECT_NE(page.find("\r\n\r\n<html><body>Error: the block page address, the mail server or "
                        "the address to send to holds characters that cannot be stored"),
              std::string::npos)
        << q << page;
    EXPECT_NE(page.find("');history.back();</script></body></html>\r\n"), std::string::npos)
        << page;
    EXPECT_FALSE(relay) << q;
    EXPECT_EQ(CTempDir::Read(Conf()), before) << q;
  }
  // The global settings still hold type 1 from SetUp, so no refused save applied anything.
  EXPECT_EQ(g_BlockingConfig.GetBlockingType(), 1);
  std::vector<std::string> blocked;
  g_Blockings.GetBlockedKeys(blocked);
  EXPECT_EQ(blocked.size(), 1u) << "a refused save unblocks nobody";
}

TEST_F(BlockingPages, BlockedKeysAreListedAndReleased) {
  // The clock is fixed so that the time check at the end can move it forward by an exact amount.
  KlvSetClock(1000000);
  for (const char *user : {"bob", "Bob", "ann", "carl"}) Deny(user, "http://x/");
  std::string list = Show(CGIUnblockings);
  EXPECT_NE(list.find("<option value=\"ann\">ann</option>\n<option value=\"bob\">bob</option>\n"
                      "<option value=\"carl\">carl</option>\n"),
            std::string::npos)
      << list;
  // "Bob" was denied after "bob" but is not listed, so the two count as one key, listed as "bob";
  // the list is also sorted by name.
  EXPECT_EQ(list.find("Bob"), std::string::npos);
  EXPECT_EQ(list.find("$USUARIOSBLOCK$"), std::string::npos);

  bool relay = false;
  // unblocking_type=1 with a user releases that user only; the answer is the list without that
  // user.
  std::string page = Write(CGIUnblockingsWrite, "LANG=eng&unblocking_type=1&user=ann", &relay);
  EXPECT_TRUE(relay);
  EXPECT_EQ(page.find("value=\"ann\""), std::string::npos);
  EXPECT_NE(page.find("value=\"carl\""), std::string::npos);
  // With no user named, the release is refused with the missing-field page.
  page = Write(CGIUnblockingsWrite, "LANG=eng&unblocking_type=1", &relay);
  EXPECT_NE(page.find("names no language"), std::string::npos);
  EXPECT_FALSE(relay);
  // A value other than 1 for unblocking_type, here "no", releases every key, so the list is left
  // with no options.
  page = Write(CGIUnblockingsWrite, "LANG=eng&unblocking_type=no&user=carl", &relay);
  EXPECT_TRUE(relay);
  EXPECT_EQ(page.find("<option"), std::string::npos) << page;

  // A key whose time ran out is no longer listed.
  Deny("dan", "http://x/");
  // dan was blocked at 1000000; 601 seconds later the 600-second blocking_time from SetUp has run
  // out.
  KlvAdvanceClock(601);
  EXPECT_EQ(Show(CGIUnblockings).find("dan"), std::string::npos);
}

// The release goes as the page sends it: '%', '&', '#', '+' and blanks escaped by its
// script, quotes and bytes beyond ASCII by the browser in the page's ISO-8859-1.
TEST_F(BlockingPages, AKeyIsReleasedAsListed) {
  KlvSetClock(1000000);
  struct Case {
    const char *key, *sent;
  } cases[] = {
      {"john smith", "john%20smith"}, {"ann+it", "ann%2Bit"}, {"50%off", "50%25off"},
      {"r&d#1", "r%26d%231"},         {"jos\xe9", "jos%E9"},  {"<a>", "%3Ca%3E"},
      {"\"q\"", "%22q%22"},
  };
  // Every case key is blocked, plus "keep", which no release names.
  for (const auto &c : cases) Deny(c.key, "http://x/");
  Deny("keep", "http://x/");
  for (const auto &c : cases) {
    CRequest request("http://x/", c.key, "10.0.0.1", nullptr, 0);
    // Each key must be blocked before its release, so the check after the release shows a change.
    ASSERT_TRUE(g_Blockings.IsBlocked(request)) << c.key;
    bool relay = false;
    Write(CGIUnblockingsWrite, std::string("LANG=eng&unblocking_type=1&user=") + c.sent, &relay);
    EXPECT_TRUE(relay) << c.sent;
    EXPECT_FALSE(g_Blockings.IsBlocked(request)) << c.key;
  }
  CRequest kept("http://x/", "keep", "10.0.0.1", nullptr, 0);
  // Releasing each case key left this one blocked, so each release matched only its own key.
  EXPECT_TRUE(g_Blockings.IsBlocked(kept));
  bool relay = true;
  // %00 decodes to a zero byte, and the release is refused with the missing-field page.
  std::string page = Write(CGIUnblockingsWrite, "LANG=eng&unblocking_type=1&user=a%00b", &relay);
  EXPECT_NE(page.find("names no language"), std::string::npos) << page;
  EXPECT_FALSE(relay);
}
