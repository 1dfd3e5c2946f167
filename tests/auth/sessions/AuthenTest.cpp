// Login sessions by client address: who is answered under each identification type,
// the login redirect and its nonce, exceptions, and the upkeep of the session table.
#include "auth/sessions/Authen.h"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "auth/agents/ListDCServer.h"
#include "foundation/system/Clock.h"
#include "tests/support/JoiningThread.h"

namespace {

// Each test starts the fake clock at this instant, so session ages are exact second counts.
constexpr time_t kT0 = 1700000000;
constexpr uint32_t kClient = 83886090;  // 10.0.0.5 in network order

// CheckIP does not use the agent list.
CListDCServer &NoAgents() {
  return g_DCServers;
}

// The outcome of one CheckIP call. reply is kept only when the request was refused.
struct Answer {
  bool passed;
  std::string user, reply;
};

class Sessions : public ::testing::Test {
 protected:
  // Every test starts from the same clock, host, port and 600-second session time. These set the
  // redirect URL and the session length that the assertions below spell out.
  void SetUp() override {
    KlvSetClock(kT0);
    ASSERT_TRUE(auth.SetAuthenHost("auth.example.test"));
    auth.SetAuthenPort(10238);
    auth.SetAuthenTime(600);
  }
  // Resets the clock so that later tests in the binary see real time again.
  void TearDown() override { KlvResetClock(); }

  // The user buffer starts as "unchanged", so a test can tell whether CheckIP wrote it. status
  // defaults to 302, the form most tests expect.
  Answer Ask(const char *ip, const char *url, const char *proxyUser = "-", int status = 302) {
    char user[CAuthen::kUserSize] = "unchanged";
    char reply[CAuthen::kReplySize] = "";
    Answer a;
    a.passed = auth.CheckIP(ip, url, status, user, reply, NoAgents(), proxyUser);
    a.user = user;
    a.reply = a.passed ? "" : reply;
    return a;
  }
  // The nonce a redirect carries.
  static std::string NonceOf(const std::string &reply) {
    // Takes the 32 characters after "&k=" and accepts them only as lowercase hex. Anything else
    // gives "", so that ASSERT_EQ on size 32 catches a malformed redirect.
    size_t at = reply.find("&k=");
    if (at == std::string::npos) return "";
    std::string nonce = reply.substr(at + 3, 32);
    if (nonce.size() != 32 || nonce.find_first_not_of("0123456789abcdef") != std::string::npos)
      return "";
    return nonce;
  }
  std::string UserOf(uint32_t address) {
    char text[16], user[CAuthen::kUserSize] = "";
    return auth.CheckIPLong(address, text, user) ? user : "<none>";
  }

  // Each test gets its own CAuthen, apart from the global g_Authen.
  CAuthen auth;
};

}  // namespace

TEST_F(Sessions, FirstRequestOfALoginTypeGetsTheRedirectForm) {
  auth.SetAuthenType(AUTHEN_LDAP);
  // Status 200 makes the first reply a 200 page carrying only the meta refresh. The id is kClient
  // as a decimal number, and the host and port come from SetUp.
  Answer a = Ask("10.0.0.5", "http://site.example/a", "-", 200);
  ASSERT_FALSE(a.passed);
  std::string nonce = NonceOf(a.reply);
  ASSERT_EQ(nonce.size(), 32u);
  std::string url = "http://auth.example.test:10238/cgi-bin/authenticate?id=83886090&k=" + nonce;
  EXPECT_EQ(a.reply,
            "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<meta http-equiv=\"refresh\" "
            "content=\"0; url=" +
                url + "\">\r\n<html><body></body></html>\r\n");

  // Before the login, every further request gets the 302 form, whatever the status, with
  // the same nonce, and the record remembers the last URL.
  Answer b = Ask("10.0.0.5", "http://site.example/b", "-", 200);
  ASSERT_FALSE(b.passed);
  EXPECT_EQ(b.reply, "HTTP/1.0 302 Object moved\r\nLocation: " + url +
                         "\r\nContent-Type: text/html\r\n\r\n<meta http-equiv=\"refresh\" "
                         "content=\"0; url=" +
                         url + "\">\r\n<body></body>\r\n");
  char back[CAuthen::kUrlSize];
  // The nonce completes the login, and back receives the last URL asked, /b, not the first one.
  ASSERT_TRUE(auth.CheckSession(kClient, "ana", back, nonce.c_str()));
  EXPECT_STREQ(back, "http://site.example/b");
}

TEST_F(Sessions, ALoginLastsTheSessionTimeFromTheLogin) {
  auth.SetAuthenType(AUTHEN_LDAP);
  std::string nonce = NonceOf(Ask("10.0.0.5", "http://site.example/").reply);
  // Redirect at kT0, login at kT0+100. At kT0+700 the session is still live, 600 seconds after the
  // login; at kT0+701 it has ended. Counting from the first redirect would have ended it at
  // kT0+600.
  KlvAdvanceClock(100);
  char back[CAuthen::kUrlSize];
  ASSERT_TRUE(auth.CheckSession(kClient, "ana", back, nonce.c_str()));
  KlvAdvanceClock(600);
  // Under LDAP the proxy user "bob" is ignored, and the login's user is answered.
  Answer live = Ask("10.0.0.5", "http://site.example/x", "bob");
  EXPECT_TRUE(live.passed);
  EXPECT_EQ(live.user, "ana");
  KlvAdvanceClock(1);
  Answer expired = Ask("10.0.0.5", "http://site.example/y");
  EXPECT_FALSE(expired.passed);
  EXPECT_NE(NonceOf(expired.reply), nonce) << "a finished login's nonce is not handed out again";
  EXPECT_EQ(UserOf(kClient), "<none>");
}

TEST_F(Sessions, ALoginNeedsTheNonceOfItsRedirect) {
  auth.SetAuthenType(AUTHEN_LDAP);
  std::string victim = NonceOf(Ask("10.0.0.5", "http://site.example/").reply);
  std::string other = NonceOf(Ask("10.0.0.6", "http://site.example/").reply);
  ASSERT_NE(victim, other);
  char back[CAuthen::kUrlSize];
  // The nonce of another address, an empty nonce, and the right nonce with one extra character (33
  // characters) are each refused.
  EXPECT_FALSE(auth.CheckSession(kClient, "mallory", back, other.c_str()));
  EXPECT_FALSE(auth.CheckSession(kClient, "mallory", back, ""));
  EXPECT_FALSE(auth.CheckSession(kClient, "mallory", back, (victim + "0").c_str()));
  // The refused attempts leave the address still waiting for a login.
  EXPECT_FALSE(Ask("10.0.0.5", "http://site.example/").passed);
  EXPECT_TRUE(auth.CheckSession(kClient, "ana", back, victim.c_str()));
  // Used once: the same link cannot log anyone else in afterwards.
  auth.ClearIP(kClient);
  // After a logout the spent nonce no longer completes a login, even though the address keeps its
  // record.
  EXPECT_FALSE(auth.CheckSession(kClient, "mallory", back, victim.c_str()));
  // The unchecked form (the caller has matched the address itself) still works.
  EXPECT_TRUE(auth.CheckSession(kClient, "ana", back));
  EXPECT_FALSE(auth.CheckSession(0x01020304, "ana", back)) << "no record, no login";
}

TEST_F(Sessions, LogoutDependsOnTheType) {
  struct Case {
    eAuthenType type;
    bool passed;
    const char *user;
  } cases[] = {
      {AUTHEN_LDAP, false, ""},
      {AUTHEN_DCSERVER, true, "proxyuser"},
      {AUTHEN_NTLM, true, "proxyuser"},
      {AUTHEN_KLVPROXY, true, "proxyuser"},
      {AUTHEN_NCSASQUID, true, "proxyuser"},
  };
  // For each type: create a record, log "ana" in, log out, then ask again with a proxy user. Only
  // LDAP refuses until the next login; the other types answer the proxy's user.
  for (const Case &c : cases) {
    auth.SetAuthenType(c.type);
    auth.Clear();
    char back[CAuthen::kUrlSize];
    Ask("10.0.0.5", "http://site.example/", "first");
    auth.CheckSession(kClient, "ana", back);
    auth.ClearIP(kClient);
    Answer a = Ask("10.0.0.5", "http://site.example/", "proxyuser");
    EXPECT_EQ(a.passed, c.passed) << c.type;
    if (c.passed) {
      EXPECT_EQ(a.user, c.user) << c.type;
    }
  }
  // Under the proxy types the logout registered the proxy's user anew.
  EXPECT_EQ(UserOf(kClient), "proxyuser");
}

TEST_F(Sessions, ProxyTypesKeepTheFirstUserOfAnAddressForTheSessionTime) {
  for (eAuthenType type : {AUTHEN_NTLM, AUTHEN_KLVPROXY, AUTHEN_NCSASQUID, AUTHEN_NONE}) {
    auth.SetAuthenType(type);
    auth.Clear();
    KlvSetClock(kT0);
    // "ana" holds the address from kT0 through kT0+600 even when the proxy names "bob". At kT0+601
    // "bob" replaces her and is then kept in turn.
    EXPECT_EQ(Ask("10.0.0.5", "http://a/", "ana").user, "ana");
    KlvAdvanceClock(600);
    EXPECT_EQ(Ask("10.0.0.5", "http://a/", "bob").user, "ana") << type;
    KlvAdvanceClock(1);
    EXPECT_EQ(Ask("10.0.0.5", "http://a/", "bob").user, "bob") << type;
    EXPECT_EQ(Ask("10.0.0.5", "http://a/", "carla").user, "bob") << type;
    // An empty proxy user is a user like any other.
    EXPECT_EQ(Ask("10.0.0.7", "http://a/", "").user, "");
    // An empty first user is kept like any other, so "dan" is not answered.
    EXPECT_EQ(Ask("10.0.0.7", "http://a/", "dan").user, "");
  }
}

TEST_F(Sessions, AgentTypeAnswersTheAgentsUserElseTheProxy) {
  auth.SetAuthenType(AUTHEN_DCSERVER);
  EXPECT_EQ(Ask("10.0.0.5", "http://a/", "proxyuser").user, "proxyuser");
  EXPECT_EQ(auth.GetSize(), 0) << "no record is made for a request";
  // Under the agent type each request answers the proxy user without creating a record. AddUserIP
  // records the agent's user for the address.
  char *name = new char[6]{'d', 'o', 'm', 'a', 'n', '\0'};
  auth.AddUserIP(name, kClient);
  EXPECT_EQ(Ask("10.0.0.5", "http://a/", "proxyuser").user, "doman");
  // 100000 seconds later the agent's user is still answered, so the session time does not apply to
  // agent records.
  KlvAdvanceClock(100000);
  EXPECT_EQ(Ask("10.0.0.5", "http://a/", "proxyuser").user, "doman");
  char *next = new char[4]{'e', 'v', 'a', '\0'};
  // A later agent user for the same address replaces the earlier one.
  auth.AddUserIP(next, kClient);
  EXPECT_EQ(Ask("10.0.0.5", "http://a/", "proxyuser").user, "eva");
}

TEST_F(Sessions, AnAddressThatIsNotIPv4SharesNoRecord) {
  for (eAuthenType type : {AUTHEN_LDAP, AUTHEN_DCSERVER, AUTHEN_NTLM, AUTHEN_NCSASQUID}) {
    auth.SetAuthenType(type);
    auth.Clear();
    const char *expected = type == AUTHEN_LDAP ? "" : "ana";
    // IPv6 text, garbage and a null address all pass and leave the table empty. LDAP answers an
    // empty user and never redirects them, while the proxy types answer each request's own proxy
    // user.
    Answer first = Ask("2001:db8::1", "http://a/", "ana");
    EXPECT_TRUE(first.passed) << type;
    EXPECT_EQ(first.user, expected) << type;
    Answer second = Ask("2001:db8::2", "http://a/", "bob");
    EXPECT_EQ(second.user, type == AUTHEN_LDAP ? "" : "bob") << type;
    EXPECT_TRUE(Ask("garbage", "http://a/", "").passed);
    EXPECT_TRUE(Ask(nullptr, "http://a/", "").passed);
    EXPECT_EQ(auth.GetSize(), 0) << type;
  }
  char user[CAuthen::kUserSize] = "x";
  // With no record, CheckIPString returns false and empties the buffer.
  EXPECT_FALSE(auth.CheckIPString("2001:db8::1", user));
  EXPECT_STREQ(user, "");
}

TEST_F(Sessions, ExceptionsMatchHostAndPathWhateverSchemePortOrQuery) {
  auth.SetAuthenType(AUTHEN_LDAP);
  auth.AddException("http://updates.example/gettrans.dll");
  // These URLs show that matching ignores scheme, host case, port, query, user info, doubled
  // slashes and a %2E for the dot. Any path on the login host and port that is shown here passes
  // as well.
  for (const char *url :
       {"http://auth.example.test:10238/cgi-bin/authenticate?id=1&k=2",
        "https://AUTH.example.test/cgi-bin//authenticate",
        "http://auth.example.test:10238/favicon.ico",
        "ftp://user@updates.example:21/gettrans.dll?x", "http://updates.example/gettrans%2Edll"}) {
    // An exception passes with an empty user and creates no record.
    Answer a = Ask("10.0.0.5", url, "ana");
    EXPECT_TRUE(a.passed) << url;
    EXPECT_EQ(a.user, "") << url;
    EXPECT_TRUE(auth.IsException(url)) << url;
  }
  EXPECT_EQ(auth.GetSize(), 0);
  // A host alone, a longer path, or another path on the same host does not match.
  EXPECT_FALSE(auth.IsException("http://updates.example/"));
  EXPECT_FALSE(auth.IsException("http://auth.example.test:10238/cgi-bin/authenticatex"));
  EXPECT_FALSE(Ask("10.0.0.5", "http://updates.example/other").passed);
  // A URL that does not split is never an exception and is not added.
  auth.AddException("http://:80/x");
  // An empty host cannot be split, so the URL is neither added nor matched.
  EXPECT_FALSE(auth.IsException("http://:80/x"));
  // A new port or host brings the login page of its own.
  auth.SetAuthenPort(20000);
  // The login-page exception follows the current port, not only the one set in SetUp.
  EXPECT_TRUE(auth.IsException("http://auth.example.test:20000/cgi-bin/authenticate"));
}

TEST_F(Sessions, RedirectSaysHttpsOnlyWhenTheServerReallyHasTls) {
  auth.SetAuthenType(AUTHEN_LDAP);
  // Client certificates alone leave the redirect on http. It says https only once SetServerTLS is
  // also on, and turning certificates off returns it to http.
  auth.EnableClientCert(true);
  EXPECT_NE(Ask("10.0.0.5", "http://a/").reply.find("Location: http://auth.example.test:10238/"),
            std::string::npos);
  auth.SetServerTLS(true);
  EXPECT_NE(Ask("10.0.0.5", "http://a/").reply.find("Location: https://auth.example.test:10238/"),
            std::string::npos);
  auth.EnableClientCert(false);
  EXPECT_NE(Ask("10.0.0.5", "http://a/").reply.find("Location: http://"), std::string::npos);
}

TEST_F(Sessions, TypeAndActiveChangesClearTheSessions) {
  auth.SetAuthenType(AUTHEN_NTLM);
  Ask("10.0.0.5", "http://a/", "ana");
  // Setting the type the table already has, or SetActive(true) on an active object, keeps the
  // sessions. A real type change or a deactivation empties the table.
  auth.SetAuthenType(AUTHEN_NTLM);
  EXPECT_EQ(auth.GetSize(), 1);
  auth.SetActive(true);
  EXPECT_EQ(auth.GetSize(), 1);
  auth.SetAuthenType(AUTHEN_KLVPROXY);
  EXPECT_EQ(auth.GetSize(), 0);
  Ask("10.0.0.5", "http://a/", "ana");
  auth.SetActive(false);
  EXPECT_EQ(auth.GetSize(), 0);
  EXPECT_FALSE(auth.GetActive());
  auth.AddException("http://kept.example/");
  auth.Clear();
  EXPECT_TRUE(auth.IsException("http://kept.example/")) << "exceptions outlive a Clear";
}

TEST_F(Sessions, AClockStepBackwardsEndsALogin) {
  auth.SetAuthenType(AUTHEN_LDAP);
  Ask("10.0.0.5", "http://a/");
  char back[CAuthen::kUrlSize];
  ASSERT_TRUE(auth.CheckSession(kClient, "ana", back));
  // A clock set 10 seconds before the login ends that session.
  KlvSetClock(kT0 - 10);
  EXPECT_FALSE(Ask("10.0.0.5", "http://a/").passed);
}

TEST_F(Sessions, EmptyStaleRecordsArePruned) {
  auth.SetAuthenType(AUTHEN_LDAP);
  Ask("10.0.0.1", "http://a/");  // waits for a login
  Ask("10.0.0.2", "http://a/");
  char back[CAuthen::kUrlSize];
  ASSERT_TRUE(auth.CheckSession(0x0200000A, "ana", back));  // 10.0.0.2 logs in
  Ask("10.0.0.3", "http://a/");
  auth.ClearIP(0x0300000A);  // 10.0.0.3 logged out
  KlvAdvanceClock(300);
  Ask("10.0.0.4", "http://a/");  // a fresh waiting record
  EXPECT_EQ(auth.PruneSessions(), 0);
  KlvAdvanceClock(301);
  // 10.0.0.1 and 10.0.0.3 are empty and older than the session time; 10.0.0.2 has a user.
  EXPECT_EQ(auth.PruneSessions(), 2);
  EXPECT_EQ(auth.GetSize(), 2);
  EXPECT_EQ(UserOf(0x0200000A), "ana");
  // A waiting client that keeps being redirected stays.
  for (int i = 0; i < 5; ++i) {
    // Each redirect renews the waiting record's age, so 500-second gaps never let it pass 600.
    KlvAdvanceClock(500);
    Ask("10.0.0.4", "http://a/");
  }
  EXPECT_EQ(auth.PruneSessions(), 0);
  EXPECT_EQ(auth.GetSize(), 2);
}

TEST_F(Sessions, LookupsWithoutTimeCheck) {
  auth.SetAuthenType(AUTHEN_LDAP);
  char user[CAuthen::kUserSize] = "-";
  // With no record, the buffer is emptied; with a record but no user, it is left as it was.
  EXPECT_FALSE(auth.CheckIPString("10.0.0.5", user));
  EXPECT_STREQ(user, "");
  Ask("10.0.0.5", "http://a/");
  strcpy(user, "-");
  EXPECT_FALSE(auth.CheckIPString("10.0.0.5", user));
  EXPECT_STREQ(user, "-") << "a record without user leaves the buffer";
  char back[CAuthen::kUrlSize];
  auth.CheckSession(kClient, "ana", back);
  // 100000 seconds is far beyond the session time, yet both lookups still answer, so they make no
  // age check.
  KlvAdvanceClock(100000);
  EXPECT_TRUE(auth.CheckIPString("10.0.0.5", user));
  EXPECT_STREQ(user, "ana");
  char text[16];
  EXPECT_TRUE(auth.CheckIPLong(kClient, text, user));
  EXPECT_STREQ(text, "10.0.0.5");
}

TEST_F(Sessions, LongUsersAreCutToTheBuffer) {
  auth.SetAuthenType(AUTHEN_NTLM);
  std::string longUser(3000, 'u');
  // A 3000-character user is cut to 1023 characters, and within the session time that first user
  // is kept over "x".
  EXPECT_EQ(Ask("10.0.0.5", "http://a/", longUser.c_str()).user, std::string(1023, 'u'));
  EXPECT_EQ(Ask("10.0.0.5", "http://a/", "x").user, std::string(1023, 'u'));
}

TEST_F(Sessions, AddressTextConversions) {
  char text[16];
  EXPECT_EQ(CAuthen::LongToIp(kClient, text), 8);
  EXPECT_STREQ(text, "10.0.0.5");
  EXPECT_EQ(CAuthen::IpToLong("10.0.0.5"), kClient);
  CAuthen::LongToIp(0xFFFFFFFFu, text);
  EXPECT_STREQ(text, "255.255.255.255");
  CAuthen::LongToIp(0, text);
  EXPECT_STREQ(text, "0.0.0.0");
}

TEST_F(Sessions, HostSettings) {
  char host[256];
  // GetAuthenHost returns the host's length, 17 here.
  EXPECT_EQ(auth.GetAuthenHost(host, sizeof(host)), 17);
  EXPECT_STREQ(host, "auth.example.test");
  ASSERT_TRUE(auth.SetAuthenHost(""));
  EXPECT_EQ(auth.GetAuthenHost(host, sizeof(host)), 0);
  char machine[256] = "";
  gethostname(machine, sizeof(machine));
  auth.SetAuthenType(AUTHEN_LDAP);
  // With an empty host, redirects name the machine from gethostname.
  EXPECT_NE(Ask("10.0.0.5", "http://a/").reply.find(std::string("http://") + machine + ":10238"),
            std::string::npos);
  // A 300-character host is accepted but cut to 255 characters.
  ASSERT_TRUE(auth.SetAuthenHost(std::string(300, 'h').c_str()));
  EXPECT_EQ(auth.GetAuthenHost(host, sizeof(host)), 255);
  // A quote, '#', newline, carriage return or control character is refused both as host and as
  // LDAP field.
  for (const char *bad : {"a\"b", "a#b", "a\nb", "a\rb", "a\x01"}) {
    EXPECT_FALSE(auth.SetAuthenHost(bad)) << bad;
    EXPECT_FALSE(auth.SetClientCertLDAPField(bad)) << bad;
  }
  EXPECT_EQ(auth.GetAuthenHost(host, sizeof(host)), 255) << "a refused host changes nothing";
  // A field of 1001 characters is refused.
  EXPECT_FALSE(auth.SetClientCertLDAPField(std::string(1001, 'a').c_str()));
  EXPECT_TRUE(auth.SetClientCertLDAPField("certHash"));
  char field[64];
  EXPECT_EQ(auth.GetClientCertLDAPField(field, sizeof(field)), 8);
  EXPECT_STREQ(field, "certHash");
  // A null buffer returns only the length.
  EXPECT_EQ(auth.GetClientCertLDAPField(nullptr, 0), 8);
  // A null field clears the attribute.
  EXPECT_TRUE(auth.SetClientCertLDAPField(nullptr));
  EXPECT_EQ(auth.GetClientCertLDAPField(field, sizeof(field)), 0);
  EXPECT_STREQ(field, "");
}

TEST_F(Sessions, UrlToUserMemory) {
  char user[CAuthen::kUserSize];
  // A null URL returns true and an unknown URL false.
  EXPECT_TRUE(auth.CheckUserFromUrl(nullptr, user));
  EXPECT_FALSE(auth.CheckUserFromUrl("http://a/", user));
  auth.CheckUserUrl("ana", "http://a/");
  auth.CheckUserUrl("bob", "http://b/");
  auth.CheckUserUrl("ana", "http://b/");
  EXPECT_TRUE(auth.CheckUserUrl(nullptr, "http://c/"));
  EXPECT_TRUE(auth.CheckUserFromUrl("http://b/", user));
  EXPECT_STREQ(user, "ana");
  EXPECT_TRUE(auth.CheckUserFromUrl("http://a/", user));
  EXPECT_STREQ(user, "ana");
  auth.Clear();
  // Clear also forgets the URL memory, and a failed lookup empties the user buffer.
  EXPECT_FALSE(auth.CheckUserFromUrl("http://a/", user));
  EXPECT_STREQ(user, "");
}

TEST_F(Sessions, ConcurrentDecisionsLoginsAndClears) {
  auth.SetAuthenType(AUTHEN_LDAP);
  std::vector<klvtest::CJoiningThread> threads;
  // Four threads each cycle through 50 addresses of their own (10.0.t.x) while logging in and
  // clearing or pruning at intervals. That gives at most 200 distinct addresses, so the table can
  // never hold more records than that.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 2000; ++i) {
        std::string ip = "10.0." + std::to_string(t) + "." + std::to_string(i % 50);
        Answer a = Ask(ip.c_str(), "http://a/");
        if (!a.passed) {
          char back[CAuthen::kUrlSize];
          auth.CheckSession(CAuthen::IpToLong(ip.c_str()), "u", back, NonceOf(a.reply).c_str());
        }
        if (i % 500 == 0) auth.Clear();
        if (i % 300 == 0) auth.PruneSessions();
      }
    });
  }
  for (auto &th : threads) th.Join();
  EXPECT_LE(auth.GetSize(), 200);
}
