/*
 * Checks the pages shown when a request is blocked. CGIStop's page carries its values in a script
 * block, and IP and user fill in only when g_bSendIpUser is set. The block page language setting
 * overrides the query's LANG through OverwriteLang. The tests also cover the repeated-attempt
 * page, the stored answers in g_urlqueuetimeout, and how the admin server serves these pages with
 * no account.
 */
#include "admin/blockpages/BlockPages.h"

#include <gtest/gtest.h>

#include "admin/server/ServeRequest.h"
#include "service/decision/URLQueue.h"
#include "tests/admin/AdminTestKit.h"
#include "web/http/Request.h"
#include "web/pages/PageOutput.h"

using namespace klvtest;

namespace {

// CGIStop takes a writable char*, so it gets a copy; the text it wrote to the socket comes back.
std::string Stop(const std::string &query) {
  std::string q = query;
  return Capture([&](int s) { CGIStop(&q[0], s); });
}

// From the line starting "code = '" to the line before "\n</script>"; empty when the script block
// is missing.
std::string ScriptOf(const std::string &page) {
  size_t at = page.find("\ncode = '");
  size_t end = page.find("\n</script>", at);
  return at == std::string::npos ? "" : page.substr(at + 1, end - at - 1);
}

}  // namespace

TEST(BlockPages, ScriptBlockKeepsEveryValueInsideItsString) {
  CAdminInstall install;
  std::string page =
      Stop("CAT=x&RULE=r&DATETIME=d&FILE=f&CODE=c&LANG=eng&URL=http://a/?q='</script>&b=1");
  EXPECT_EQ(ScriptOf(page),
            "code = 'c';\nrule = 'r';\nurl = 'http://a/?q=\\'\\u003c/script>&b=1';\ndate = 'd';\n"
            "file = 'f';\ncat = 'x';\nip = '';\nuser = '';\n");
  // A backslash is doubled, and a newline or carriage return is written as \n or \r.
  EXPECT_EQ(klv::admin::StopScriptBlock("a\\b", "l\nr\r", "", "", "", "", "", ""),
            "code = 'a\\\\b';\nrule = 'l\\nr\\r';\nurl = '';\ndate = '';\nfile = '';\ncat = '';\n"
            "ip = '';\nuser = '';\n");
  // Without URL the value is empty.
  EXPECT_NE(Stop("CODE=c&LANG=eng").find("url = '';"), std::string::npos);
}

TEST(BlockPages, IpAndUserOnlyWithTheOption) {
  CAdminInstall install;
  std::string q = "CAT=x&LANG=eng&IP=10.1.2.3&USER=bob&URL=http://a/";
  // By default ip and user stay empty even though the query holds them.
  EXPECT_NE(Stop(q).find("ip = '';\nuser = '';"), std::string::npos);
  g_bSendIpUser = true;
  std::string shown = Stop(q);
  // The global is cleared before the check, so a failing check cannot leave it set for other
  // tests.
  g_bSendIpUser = false;
  EXPECT_NE(shown.find("ip = '10.1.2.3';\nuser = 'bob';"), std::string::npos);
}

TEST(BlockPages, ShownInTheBlockPageLanguage) {
  CAdminInstall install;
  // The setting, not the query's LANG=eng, picks the texts when LANG comes after another field.
  g_Config.SetBlockPageLang("esp");
  std::string after = Stop("CAT=x&LANG=eng&URL=http://a/");
  std::string first = Stop("LANG=eng&CAT=x&URL=http://a/");
  g_Config.SetBlockPageLang("eng");
  EXPECT_NE(after.find("Acceso denegado"), std::string::npos);
  EXPECT_NE(after.find("lang=\"esp\""), std::string::npos);
  // LANG as the first field is not overwritten: the texts are English.
  EXPECT_NE(first.find("Access denied"), std::string::npos);
}

// The new language is written over the old value in place, and only when that value is at least as
// long as the new one. For example, "LANG=engl" becomes "LANG=espl", while "LANG=e" and an empty
// value stay as they are, so nothing is written past the query's end or into the next field.
TEST(BlockPages, LanguageOverwriteStaysInsideTheQuery) {
  struct Case {
    const char *query, *marker, *after;
  } cases[] = {
      {"a=1&LANG=eng&URL=x", "&LANG=", "a=1&LANG=esp&URL=x"},
      {"a=1&LANG=", "&LANG=", "a=1&LANG="},
      {"a=1&LANG=e", "&LANG=", "a=1&LANG=e"},
      {"a=1&LANG=&URL=x", "&LANG=", "a=1&LANG=&URL=x"},
      {"LANG=eng", "LANG=", "LANG=esp"},
      {"LANG=engl", "LANG=", "LANG=espl"},
  };
  for (const auto &c : cases) {
    std::string q = c.query;
    klv::admin::OverwriteLang(&q[0], c.marker, "esp");
    EXPECT_EQ(q, c.after) << c.query;
  }
}

TEST(BlockPages, RepeatedAttemptsPage) {
  CAdminInstall install;
  g_Config.SetBlockPageLang("esp");
  std::string q = "LANG=eng";
  std::string page = Capture([&](int s) { CGIStopRepetidos(&q[0], s); });
  g_Config.SetBlockPageLang("eng");
  // The page must begin with mgrHdr.
  EXPECT_EQ(page.compare(0, strlen(mgrHdr), mgrHdr), 0);
  EXPECT_NE(page.find("Acceso bloqueado temporalmente"), std::string::npos);
  EXPECT_EQ(page.find("$TR_"), std::string::npos);
  // It names the language it is shown in, as the block page does.
  EXPECT_NE(page.find("<html lang=\"esp\">"), std::string::npos) << page;
}

TEST(BlockPages, QueuedStopPage) {
  std::string q = "LANG=eng";
  // With nothing queued the answer is empty. A queued answer is written once, exactly as stored,
  // and is then gone from the queue.
  EXPECT_EQ(Capture([&](int s) { GetQueuedStopPage(&q[0], s); }), "");
  URLQueue::CURL answer("HTTP/1.0 302 Moved\r\nLocation: http://x/\r\n\r\n");
  g_urlqueuetimeout.Insert(answer);
  EXPECT_EQ(Capture([&](int s) { GetQueuedStopPage(&q[0], s); }),
            "HTTP/1.0 302 Moved\r\nLocation: http://x/\r\n\r\n");
  EXPECT_EQ(Capture([&](int s) { GetQueuedStopPage(&q[0], s); }), "");
}

TEST(BlockPages, ServedWithoutAccountAndUnderBmOnly) {
  CAdminInstall install;
  {
    CAdminServer server;
    ASSERT_TRUE(server.Ok());
    // No login is sent: these pages are served without an account.
    std::string page = Get(server.Port(), "/cgi-bin/STOP?CODE=1&LANG=eng&URL=http://x/");
    EXPECT_NE(page.find("Access denied"), std::string::npos);
    EXPECT_NE(Get(server.Port(), "/cgi-bin/stop2?LANG=eng").find("temporarily"), std::string::npos);
    // Page names differ by case: lowercase "stop" is not found.
    EXPECT_EQ(Get(server.Port(), "/cgi-bin/stop"), kAnswer404);
    // Under the default protocol 2 this page gives a 500 answer; with protocol 6 it gives the
    // empty queue answer.
    EXPECT_EQ(Get(server.Port(), "/cgi-bin/get_queued_stop_page?x=1"), kAnswer500);
  }
  // The protocol is set before the daemon's threads start.
  cinfo.protocol = 6;
  {
    CAdminServer server;
    ASSERT_TRUE(server.Ok());
    EXPECT_EQ(Get(server.Port(), "/cgi-bin/get_queued_stop_page?x=1"), "");
  }
  cinfo.protocol = 2;
  // None of these requests wrote to the action log.
  EXPECT_EQ(CTempDir::Read(install.ActionLog()), "");
}
