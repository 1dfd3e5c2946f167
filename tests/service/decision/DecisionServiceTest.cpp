/*
 * Drives the decision service of a loaded sample daemon through its four entries, the URL check,
 * the list check, the content check and the category query, and checks each reply, the log lines
 * the daemon collected, the request statistics and the per-user usage counters. Question owns the
 * strings a DataInICAP points into, and Ask turns a Question into the call for one entry,
 * returning the reply text and, on request, the category written into a buffer. Tests change
 * globals such as the protocol, the filter status, the log level and the category mapper, and
 * later asks in the same test depend on them.
 */
#include "service/decision/DecisionService.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "auth/agents/ListDCServer.h"
#include "auth/directory/ListLDAP.h"
#include "auth/groups/UserGroups.h"
#include "auth/sessions/Authen.h"
#include "filter/categories/BMCategoryMap.h"
#include "filter/categories/CategorySet.h"
#include "filter/rules/Perfiles.h"
#include "filter/rules/UsageCounters.h"
#include "foundation/containers/Buf.h"
#include "foundation/system/Clock.h"
#include "foundation/system/Stat.h"
#include "tests/service/decision/SampleDaemon.h"
#include "tests/support/JoiningThread.h"

namespace {

// A question whose texts live as long as the object.
struct Question {
  // Defaults shared by every question; a test sets only the fields it varies.
  std::string url, ip = "198.51.100.7", user = "alumno", groups = "-", data;
  uint8_t kind = 0;
  DataInICAP in;
  // The body is copied with a terminating NUL so the service can read it as a C string, while
  // data_len still counts only the body bytes.
  std::vector<char> dataBuf;

  // The pointers are taken again on each call, since assigning a new url or groups may move a
  // string's storage. An empty body is passed as a null pointer, not as an empty string.
  DataInICAP *Get() {
    in.url = &url[0];
    in.client_ip = &ip[0];
    in.user = &user[0];
    in.groups = &groups[0];
    dataBuf.assign(data.begin(), data.end());
    dataBuf.push_back('\0');
    in.data = data.empty() ? nullptr : dataBuf.data();
    in.data_len = static_cast<int>(data.size());
    in.proxy_kind = kind;
    return &in;
  }
};

struct Answer {
  DataOutICAP out;
  // Frees whatever reply the service returned; free on a null reply does nothing.
  ~Answer() { free(out.reply); }
  std::string Text() const { return out.reply ? std::string(out.reply, out.reply_len) : ""; }
  // No reply at all means both a null pointer and a zero length.
  bool Empty() const { return !out.reply && out.reply_len == 0; }
};

enum Entry { kUrl, kList, kContent, kCategory };

bool StartsWith(const std::string &text, const char *prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

// The decision service of the test's installation.
klv::service::CDecisionService *g_service = nullptr;

// bmFlags: a BM question's category flags, or null.
std::string Ask(Entry entry, Question &q, const char *bmFlags = nullptr,
                std::string *category = nullptr) {
  // Answer's destructor frees the reply after Text has copied it into the returned string.
  Answer a;
  CBuf buf;
  buf.BufAlloc();
  switch (entry) {
    case kUrl: {
      DataInICAP *in = q.Get();
      klv::service::UrlQuestion question;
      question.url = in->url;
      question.client_ip = in->client_ip;
      question.user = in->user;
      question.data = in->data;
      question.data_len = in->data_len;
      // The URL check returns its reply and sets the length through its out argument instead of
      // filling a DataOutICAP.
      a.out.reply = g_service->CheckUrl(question, a.out.reply_len);
      break;
    }
    case kList:
      g_service->CheckLists(q.Get(), &a.out, bmFlags, &buf);
      break;
    case kContent:
      g_service->CheckContent(q.Get(), &a.out, bmFlags, &buf);
      break;
    case kCategory:
      // The category query writes only into buf and never sets a reply, so Ask returns an empty
      // string for it.
      g_service->CategoryOf(q.Get(), &buf);
      break;
  }
  if (category) *category = std::string(buf.GetBuffer(), buf.GetLength());
  // Every entry must report a reply length equal to the C-string length of its reply, and zero
  // when there is no reply.
  EXPECT_EQ(a.out.reply_len, a.out.reply ? static_cast<int>(strlen(a.out.reply)) : 0);
  return a.Text();
}

class DecisionService : public ::testing::Test {
 protected:
  // g_service lets the free function Ask reach this test's daemon; it is cleared afterwards so no
  // later test reaches a destroyed daemon.
  void SetUp() override { g_service = &daemon.Decisions(); }
  void TearDown() override { g_service = nullptr; }
  klvtest::CSampleDaemon daemon;
};

TEST_F(DecisionService, ReadyMarkOffOrFilteringOffLetsEverythingPassAndOnlyCounts) {
  daemon.Load();
  struct Case {
    Entry entry;
    eRequestType kind;
  } cases[] = {
      {kUrl, REQ_URL}, {kList, REQ_LIST}, {kContent, REQ_CONTENT}, {kCategory, REQ_CATEGORY}};
  // Round 0 clears the ready mark, round 1 turns filtering off; the ready mark is set again at the
  // end of each round, so round 1 tests the filter status alone.
  for (int round = 0; round < 2; ++round) {
    if (round == 0)
      g_bFiltroPreparado = false;
    else
      g_Config.SetStatus(FILTER_OFF);
    for (const auto &c : cases) {
      Question q;
      q.url = "http://adult.example.com/";
      // Only the content check gets a body, one whose text would be denied if it were judged.
      q.data = c.entry == kContent ? "HTTP/1.0 200 OK\r\ncontent-type: text/html\r\n\r\nporn" : "";
      uint64_t before = g_Stat.GetTotRequests(c.kind);
      uint64_t blocked = g_Stat.GetBlockRequests(c.kind);
      std::string category;
      EXPECT_EQ(Ask(c.entry, q, nullptr, &category), "") << c.entry;
      // The URL check writes no category, so only the other entries must give "-".
      if (c.entry != kUrl) {
        EXPECT_EQ(category, "-");
      }
      // A request let through this way still counts once for its type but never as blocked.
      EXPECT_EQ(g_Stat.GetTotRequests(c.kind), before + 1);
      EXPECT_EQ(g_Stat.GetBlockRequests(c.kind), blocked);
    }
    EXPECT_TRUE(daemon.TakeLogLines().empty());
    g_bFiltroPreparado = true;
  }
}

TEST_F(DecisionService, DeniedRequestsGetTheirBlockAnswerAndALogLine) {
  daemon.Load();
  Question q;
  q.url = "http://adult.example.com/index.html";
  std::string category;
  std::string answer = Ask(kList, q, nullptr, &category);
  EXPECT_TRUE(
      StartsWith(answer, "HTTP/1.0 302 Object moved\r\nLocation: http://block.example/stop?"))
      << answer;
  EXPECT_NE(answer.find("RULE=[DenyAdult]"), std::string::npos);
  EXPECT_EQ(category, "pornography");
  auto lines = daemon.TakeLogLines();
  ASSERT_EQ(lines.size(), 1u);
  // One log line per denial, naming the rule and the category.
  EXPECT_NE(lines[0].find("] 0 0 0 [DenyAdult] [pornography-lg] html"), std::string::npos)
      << lines[0];

  // The URL check answers with the page form.
  Question k;
  k.url = "http://adult.example.com/index.html";
  // The same denied URL through the URL check gets a 200 page instead of the list check's 302
  // redirect, and is still logged once.
  answer = Ask(kUrl, k);
  EXPECT_TRUE(StartsWith(answer, "HTTP/1.0 200 OK")) << answer;
  EXPECT_EQ(daemon.TakeLogLines().size(), 1u);
}

TEST_F(DecisionService, MonitorModeJudgesAndLogsButLetsDenialsPass) {
  // Monitor mode with request log level 2, written before Load so the daemon reads it.
  daemon.WriteConfig("MONITOR", 2, "111111111111");
  daemon.Load();
  uint64_t blocked = g_Stat.GetBlockRequests(REQ_URL);
  Question q;
  q.url = "http://adult.example.com/index.html";
  // Judged as denied yet answered with no reply; the denial shows only in the log line, and the
  // block counter does not move.
  EXPECT_EQ(Ask(kUrl, q), "");
  auto lines = daemon.TakeLogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" 4096 0 1 [DenyAdult] [pornography-lg] html"), std::string::npos)
      << lines[0];
  EXPECT_EQ(g_Stat.GetBlockRequests(REQ_URL), blocked);

  Question c;
  c.url = "http://adult.example.com/index.html";
  // The head claims 12 bytes while the body holds 5, and the log below shows 12: the size comes
  // from Content-Length, not from the bytes received.
  c.data = "http/1.0 200 ok\r\ncontent-type: text/html\r\ncontent-length: 12\r\n\r\nhello";
  EXPECT_EQ(Ask(kContent, c), "");
  lines = daemon.TakeLogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" 12 0 1 [DenyAdult] "), std::string::npos) << lines[0];
}

TEST_F(DecisionService, ErrorHeadsPassUnjudgedAndUnlogged) {
  daemon.Load();
  struct Case {
    Entry entry;
    int protocol;
    const char *data;
  } cases[] = {
      {kUrl, 3, "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n"},
      {kUrl, 3, "HTTP/1.1 401 Unauthorized\r\n\r\n"},
      {kContent, 2, "http/1.1 404 not found\r\ncontent-type: text/html\r\n\r\nporn xxx"},
      {kContent, 5, "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\nporn xxx"},
      {kContent, 2, "http/1.0 503 busy\r\n\r\n"},
  };
  for (const auto &c : cases) {
    // cinfo.protocol is global; after the loop it stays at the last case's value until set again
    // below.
    cinfo.protocol = c.protocol;
    Question q;
    q.url = "http://adult.example.com/";
    q.data = c.data;
    EXPECT_EQ(Ask(c.entry, q), "") << c.data;
    EXPECT_TRUE(daemon.TakeLogLines().empty()) << c.data;
  }
  // A 200 head is judged: the same content check denies.
  cinfo.protocol = 2;
  Question q;
  q.url = "http://adult.example.com/";
  q.data = "http/1.1 200 ok\r\ncontent-type: text/html\r\n\r\nporn xxx";
  // The same body as the error cases, now under status 200, is denied and answered with a 200
  // block page.
  EXPECT_TRUE(StartsWith(Ask(kContent, q), "HTTP/1.0 200 OK"));
  // Under PIX the content check answers with the bare redirect.
  cinfo.protocol = 5;
  q.data = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\nporn xxx";
  EXPECT_TRUE(StartsWith(Ask(kContent, q), "HTTP/1.0 302 Moved\r\n"));
}

TEST_F(DecisionService, GroupsComeFromTheProxyOrALookupByProxyKind) {
  daemon.Load();
  // Registers the group "staff" for alumno so a lookup logs "[staff]", which tells a lookup apart
  // from groups the proxy sent.
  CPtrList staff;
  char name[] = "staff";
  staff.AddTail(name);
  g_UserGroups.AddUserGroups("alumno", staff, 0);
  struct Case {
    Entry entry;
    uint8_t kind;
    const char *groups;
    const char *logged;
  } cases[] = {
      {kList, 1, "", "[staff]"},          // bluecoat without groups: looked up
      {kList, 2, "", "[-]"},              // other ICAP clients: never looked up
      {kList, 3, "teachers", "[staff]"},  // netcache_nogroups: always looked up
      {kList, 1, "WinNT://DOM/teachers\nLocal://x", "[teachers|x]"},
      {kList, 0, "-", "[-]"},  // the one group "-"
      {kList, 2, "a\nb", "[a|b]"},
      // One thread's requests one after the other: each has only its own groups, whether
      // fewer, more or longer than the request before.
      {kList, 2, "c", "[c]"},
      {kList, 2, "a-longer-group-name\r\nd\ne\n\nf", "[a-longer-group-name|d|e|f]"},
      {kList, 1, "", "[staff]"},
      {kList, 2, "g", "[g]"},
      {kList, 2, "h\n", "[h]"},      // a last line feed ends the last name
      {kUrl, 2, "a\nb", "[staff]"},  // URL checks always look up
      {kContent, 1, "", "[staff]"},
      {kContent, 2, "", "[-]"},
  };
  for (const auto &c : cases) {
    Question q;
    q.url = "http://news.example.org/";
    q.kind = c.kind;
    q.groups = c.groups;
    // A content check needs a 200 head, or it passes unjudged and unlogged like the error heads.
    if (c.entry == kContent) q.data = "http/1.0 200 ok\r\n\r\n";
    EXPECT_EQ(Ask(c.entry, q), "");
    auto lines = daemon.TakeLogLines();
    ASSERT_EQ(lines.size(), 1u) << c.groups;
    EXPECT_NE(lines[0].find(std::string("[alumno] ") + c.logged + " ["), std::string::npos)
        << c.groups << ": " << lines[0];
  }
  // Removes the registered group so no later test finds it by lookup.
  g_UserGroups.Clear();
}

TEST_F(DecisionService, LogLevelsAndTheBlockPagesThemselves) {
  daemon.WriteConfig("TRUE", 1, "111111111111");
  daemon.Load();
  Question allowed;
  allowed.url = "http://news.example.org/";
  EXPECT_EQ(Ask(kList, allowed), "");
  EXPECT_TRUE(daemon.TakeLogLines().empty());  // level 1: denials only
  Question denied;
  denied.url = "http://casino.example.org/";
  EXPECT_NE(Ask(kList, denied), "");
  EXPECT_EQ(daemon.TakeLogLines().size(), 1u);

  // The block page itself passes; at level 2 it is logged with the rule "-".
  g_Config.SetRequestLog(2);
  // The block page's own URL, carrying a category and the denied URL in its query.
  Question page;
  page.url = "http://block.example/stop?CAT=[x]&URL=http://casino.example.org/";
  EXPECT_EQ(Ask(kUrl, page), "");
  EXPECT_EQ(Ask(kList, page), "");
  auto lines = daemon.TakeLogLines();
  ASSERT_EQ(lines.size(), 2u);
  // The first line is the URL check's; the block page is logged as allowed under rule "-".
  EXPECT_NE(lines[0].find(" 0 0 1 [-] "), std::string::npos) << lines[0];
}

// Every decision counts one request for its user, whatever its verdict, the block page
// included: in the same second the active set's request counter grows by one per decision,
// and a request 40 seconds later adds 40 seconds of use.
TEST_F(DecisionService, EveryDecisionCountsOneRequestForItsUser) {
  daemon.Load();
  const char *kPage = "http://block.example/stop?CAT=[x]&URL=http://casino.example.org/";
  struct Case {
    Entry entry;
    const char *url;
  } cases[] = {
      {kUrl, "http://news.example.org/"},  {kUrl, "http://casino.example.org/"},  {kUrl, kPage},
      {kList, "http://news.example.org/"}, {kList, "http://casino.example.org/"}, {kList, kPage}};
  int n = 0;
  for (const auto &c : cases) {
    Question q;
    q.url = c.url;
    // A new user per case keeps one case's counts and use time out of the next.
    q.user = "counted" + std::to_string(n++);
    // getTotalPeticion counts the active set's requests; two asks in the same second must add
    // exactly two.
    const int total = g_Service.getTotalPeticion();
    for (int i = 1; i <= 2; ++i) {
      Ask(c.entry, q);
      EXPECT_EQ(g_Service.getTotalPeticion(), total + i) << c.entry << " " << c.url;
    }
    // Moves the test clock 40 seconds, so the next ask adds 40 seconds of use to this user.
    KlvAdvanceClock(40);
    Ask(c.entry, q);
    long seconds = -1;
    g_Service.getPeticion(q.user.c_str(), &seconds);
    EXPECT_EQ(seconds, 40) << c.entry << " " << c.url;
  }
  // Discards the lines these asks logged.
  daemon.TakeLogLines();
}

TEST_F(DecisionService, ABmQuestionsFlagsDecideInPlaceOfTheRules) {
  daemon.Load();
  // The proxy's second category is named like the daemon's juegos.
  CCategorySet foreign;
  // Two categories in the proxy's numbering; the mapper matches the second to the daemon's juegos
  // by name even though it is spelled in capitals.
  foreign.Create(2, 1);
  foreign.SetCategory(0, "other");
  foreign.SetCategory(1, "JUEGOS");
  CategoriesTools::CCategoriesMapper mapper(&foreign);
  // The global mapper is swapped for this test and put back before the last ask, which runs
  // without flags.
  CategoriesTools::CCategoriesMapper *saved = g_categoriesmapper;
  g_categoriesmapper = &mapper;
  // One character per proxy category: "01" sets only the second, the games category.
  const char *games = "01";
  Question q;
  q.url = "http://news.example.org/";
  // A URL outside the games category passes even with the games flag set.
  EXPECT_EQ(Ask(kList, q, games), "");
  daemon.TakeLogLines();
  q.url = "http://games.example.com/";
  std::string answer = Ask(kList, q, games);
  g_categoriesmapper = saved;
  // The flag alone denies the games URL; the block answer names the rule in force, AllowAll.
  EXPECT_NE(answer.find("RULE=[AllowAll]"), std::string::npos) << answer;
  // Without the veto the rules allow it on a Saturday.
  EXPECT_EQ(Ask(kList, q), "");
}

TEST_F(DecisionService, AHostWithATrailingDotIsDecidedLikeWithout) {
  daemon.Load();
  for (Entry e : {kUrl, kList}) {
    Question plain, dotted;
    plain.url = "http://www.adult.example.com/x";
    dotted.url = "http://www.adult.example.com./x";
    // Both host forms must be denied, the dotted one by the same rule as the plain one.
    std::string a = Ask(e, plain), b = Ask(e, dotted);
    EXPECT_NE(a, "");
    EXPECT_NE(b, "");
    EXPECT_NE(b.find("RULE=[DenyAdult]"), std::string::npos) << b;
  }
}

TEST_F(DecisionService, CategoryQueriesNameTheMostPriorCategory) {
  daemon.Load();
  Question q;
  q.url = "http://casino.example.org/";
  std::string category;
  // The category query returns no reply and logs nothing; its answer comes back in the buffer.
  EXPECT_EQ(Ask(kCategory, q, nullptr, &category), "");
  EXPECT_EQ(category, "gambling");
  q.url = "http://news.example.org/";
  Ask(kCategory, q, nullptr, &category);
  // A URL in no category gives "-".
  EXPECT_EQ(category, "-");
  EXPECT_TRUE(daemon.TakeLogLines().empty());
}

TEST_F(DecisionService, ConcurrentDecisionsWhileRulesAndSettingsChange) {
  daemon.Load();
  constexpr int kThreads = 4, kEach = 2000;
  std::atomic<int> denied{0}, decided{0};
  std::vector<klvtest::CJoiningThread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      const char *urls[] = {"http://adult.example.com/", "http://news.example.org/a",
                            "http://casino.example.org/x", "http://www.example.org./"};
      for (int i = 0; i < kEach; ++i) {
        Question q;
        // Each thread starts at a different URL and cycles through all four, one with a
        // trailing-dot host; seven users share usage counters across the threads.
        q.url = urls[(i + t) % 4];
        q.user = "user" + std::to_string(i % 7);
        // One request in three goes to the URL check, the rest to the list check.
        if (!Ask(i % 3 == 0 ? kUrl : kList, q).empty()) ++denied;
        ++decided;
      }
    });
  // Reload the rules and change the settings for as long as the workers decide.
  for (int i = 0; i < 100000 && decided.load() < kThreads * kEach; ++i) {
    // A rule file read again, put in force as an edit or a reload would.
    auto rules = daemon.Current()->rules->Copy();
    EXPECT_TRUE(rules->Load());
    // CChange copies the current table set; only its rules are replaced, and Install puts the new
    // set in force while workers may still be reading the old one.
    klv::filter::CDecisionTables::CChange change(daemon.Tables());
    klv::filter::CTableSet next = change.Current();
    next.rules = std::move(rules);
    change.Install(std::move(next));
    // The block URL and the log level flip on each round, changing globals the workers read in the
    // middle of a decision.
    g_Config.SetUrl(i % 2 ? "http://block.example/stop" : "http://other.example/stop");
    g_Config.SetRequestLog(i % 3);
  }
  for (auto &w : workers) w.Join();
  EXPECT_EQ(decided.load(), kThreads * kEach);
  // At least one denial shows rules stayed in force through every reload.
  EXPECT_GT(denied.load(), 0);
}

TEST_F(DecisionService, ResponseHeads) {
  struct Case {
    const char *head;
    bool light;
    bool text;
    int status;
    int length;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 77\r\n\r\n", false, true, 0,
       77},
      {"HTTP/1.0 404 Not Found\r\n\r\n", false, false, 404, 4096},
      {"garbage", false, false, 0, 4096},
      {"HTTP/1.0 302 Found\r\ncontent-type: image/gif\r\n\r\n", false, false, 0, 4096},
      {"http/1.1 500 x\r\ncontent-type: text/plain\r\n\r\n", true, true, 500, 4096},
      {"HTTP/1.1 500 x\r\nContent-Type: text/plain\r\n\r\n", true, false, 0, 4096},
  };
  // 4096 is the length every reader reports when a head gives no usable Content-Length.
  g_Config.SetAverageRequestSize(4096);
  for (const auto &c : cases) {
    bool text = false;
    int status = 0, length = 0;
    // The light reader matches only lower-case heads: the same 500 text/plain head in capitals
    // gives neither text nor status. The full reader gives status 404 for the not-found head but 0
    // for the 200 and 302 heads.
    if (c.light)
      CheckFirstPackageLight(c.head, static_cast<int>(strlen(c.head)), text, status, length);
    else
      CheckFirstPackage(c.head, static_cast<int>(strlen(c.head)), text, status, length);
    EXPECT_EQ(text, c.text) << c.head;
    EXPECT_EQ(status, c.status) << c.head;
    EXPECT_EQ(length, c.length) << c.head;
  }
  // No head at all (no bytes, none counted, a negative count): not text, the status kept,
  // the average size; both readers give what they give for an empty head.
  const char *none[] = {nullptr, "", "HTTP/1.0 404 x\r\nContent-Type: text/html\r\n"};
  for (const char *bytes : none) {
    for (int n : {0, -1}) {
      for (bool light : {false, true}) {
        // text starts true and status at 123, so the test sees that each reader clears text and
        // leaves status untouched.
        bool text = true;
        int status = 123, length = 0;
        if (light)
          CheckFirstPackageLight(bytes, n, text, status, length);
        else
          CheckFirstPackage(bytes, n, text, status, length);
        EXPECT_FALSE(text) << light << " " << n;
        EXPECT_EQ(status, 123) << light << " " << n;
        EXPECT_EQ(length, 4096) << light << " " << n;
      }
    }
  }
}

}  // namespace

// A list check whose URL names a bare IPv4 address and a port takes the Skype test (whose
// cause the allowed line names); every other URL does not, whatever ':' it holds.
TEST_F(DecisionService, OnlyAnAddressAndAPortTakeTheSkypeTest) {
  daemon.Load();
  struct Case {
    const char *url;
    const char *rule;
  } cases[] = {
      {"http://192.0.2.7:443/", "[Skype_500] [Skype-oc]"},
      {"192.0.2.7:80", "[Skype_500] [Skype-oc]"},
      {"http://user:pw@192.0.2.7:8080/x", "[Skype_500] [Skype-oc]"},
      {"http://%31%39%32.0.2.7:443/", "[Skype_500] [Skype-oc]"},
      {"http://192.0.2.7/", "[-] [-]"},
      {"http://192.0.2.7:/", "[-] [-]"},
      {"http://host.example:8080/x", "[-] [-]"},
      {"http://192.0.2.7/a:b", "[-] [-]"},
      {"https://192.0.2.7/x?u=http://192.0.2.8:80/", "[-] [-]"},
  };
  // An address with a port counts even without a scheme, behind user credentials or
  // percent-encoded; a missing or empty port, a host name, or a colon only in the path or query
  // does not.
  for (const Case &c : cases) {
    Question q;
    q.url = c.url;
    // Every case is allowed; only the rule and cause on the logged line differ.
    EXPECT_EQ(Ask(kList, q), "") << c.url;
    auto lines = daemon.TakeLogLines();
    ASSERT_EQ(lines.size(), 1u) << c.url;
    EXPECT_NE(lines[0].find(std::string("] 0 0 1 ") + c.rule + " "), std::string::npos)
        << c.url << "\n"
        << lines[0];
  }
}
