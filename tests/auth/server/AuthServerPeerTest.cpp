// The authentication web server in-process against real peers: a slapd directory for the
// logins, raw sockets and curl as browsers. Plain HTTP here; TLS and client
// certificates are tested through the daemon (AuthDaemonPeerTest).
#include "auth/server/AuthServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "auth/agents/ListDCServer.h"
#include "auth/directory/ListLDAP.h"
#include "auth/server/AuthRequest.h"
#include "auth/server/AuthThread.h"
#include "auth/sessions/Authen.h"
#include "foundation/text/TextHelpers.h"
#include "process/settings/Config.h"
#include "tests/support/IcapTestClient.h"
#include "tests/support/InstallDir.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/LocalPeer.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/Slapd.h"
#include "tests/support/StallingClients.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

constexpr uint32_t kClient = 83886090;  // 10.0.0.5

std::string Source() {
  const char *dir = getenv("KLV_SOURCE_DIR");
  return dir ? dir : KLV_SOURCE_DIR;
}

// One server for the whole program: it binds once, as the daemon's does.
class AuthServerPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    signal(SIGPIPE, SIG_IGN);
    s_inst = new CTempDir;
    s_dir = new CScopedInstallDir(s_inst->Path());
    const std::string src = Source() + "/sample/manager/";
    for (const char *name : {"logConsole", "authsession", "authlogout"})
      s_inst->Write(std::string("manager/plantillas/") + name + ".htm",
                    CTempDir::Read(src + "plantillas/" + name + ".htm"));
    s_inst->Write("manager/eng/Mensajes.txt", CTempDir::Read(src + "eng/Mensajes.txt"));
    s_inst->Write("manager/esp/Mensajes.txt", CTempDir::Read(src + "esp/Mensajes.txt"));
    s_inst->Write("manager/index.htm", "<html>index</html>\n");
    s_inst->Write("manager/sub/page.htm", "<html>sub page</html>\n");
    s_inst->Write("etc/authen.conf", "secret settings\n");
    symlink((s_inst->Path() + "/etc/authen.conf").c_str(),
            (s_inst->Path() + "/manager/link.htm").c_str());
    s_inst->Write("etc/config.conf",
                  "active TRUE\nstop_url \"local\"\nlog_dir \"" + s_inst->Path() +
                      "\"\ndef_lang \"eng\"\nrequest_log 0\nrequest_format \"1\"\n"
                      "crypt_state FALSE\nlog_days 1\nlog_chunk_size 1\n"
                      "encrypt_reporter_protocol FALSE\n");
    g_Config.Load();

    s_port = FreeLoopbackPort();
    g_Authen.SetAuthenHost("127.0.0.1");
    g_Authen.SetAuthenPort(s_port);
    g_Authen.SetAuthenType(AUTHEN_LDAP);
    g_Authen.SetActive(true);

    s_slapd = new CSlapd;
    std::string why = CSlapd::Missing();
    if (!why.empty())
      why = "slapd is missing: " + why;
    else if (!s_slapd->Start(CSlapd::FixtureDir(Source()),
                             {CSlapd::FixtureDir(Source()) + "/base.ldif"}, &why))
      why = "slapd did not start: " + why;
    s_ldapMissing = why;
    if (why.empty()) {
      CLDAP server;
      server.SetServer("127.0.0.1");
      server.SetPort(s_slapd->Port());
      server.SetBase(CSlapd::kSuffix);
      server.SetAdmin(CSlapd::kRootDn);
      server.SetPassword(CSlapd::kRootPassword);
      server.SetUserQuery("(objectClass=inetOrgPerson)");
      server.SetUserName("uid");
      server.SetName("ldap000000001");
      g_LDAPServers.AddLDAP(server);
    }
    // An answer far larger than the sockets hold, for the tests that keep workers busy.
    s_inst->Write("manager/big.htm", std::string(16 << 20, 'b'));
    klv::auth::SetAuthBindRetryWaitMs(10);
    // Requests have a second to arrive, so that the deadline tests end soon.
    klv::auth::SetAuthArrivalMs(1000, 1000);
    ASSERT_TRUE(klv::auth::OpenAuthServer());
    s_loop = new klvtest::CJoiningThread([] { AuthServerThreadProc(nullptr); });
  }
  static void TearDownTestSuite() {
    klv::auth::CloseAuthServer();
    s_loop->Join();
    delete s_loop;
    g_LDAPServers.Clear();
    delete s_slapd;
    delete s_dir;
    delete s_inst;
  }

  // One request on a fresh connection; everything the server sent until it closed.
  static std::string Ask(const std::string &request) {
    int fd = IcapConnect(s_port);
    if (fd < 0) return "<no connection>";
    IcapSend(fd, request);
    std::string answer = ReadUntil(
        fd, [](const std::string &) { return false; }, klvtest::kLoadedMachineMs);
    close(fd);
    return answer;
  }
  static std::string Get(const std::string &path, const std::string &credentials = "") {
    std::string request = "GET " + path + " HTTP/1.0\r\n";
    if (!credentials.empty()) request += "Authorization: Basic " + IcapBase64(credentials) + "\r\n";
    return Ask(request + "\r\n");
  }
  // A waiting session for 10.0.0.5 that asked for url; the nonce of its redirect.
  static std::string WaitingSession(const std::string &url) {
    char user[CAuthen::kUserSize], reply[CAuthen::kReplySize];
    g_Authen.ClearIP(kClient);
    g_Authen.CheckIP("10.0.0.5", url.c_str(), 302, user, reply, g_DCServers, "-");
    std::string r = reply;
    size_t k = r.find("&k=");
    return k == std::string::npos ? "" : r.substr(k + 3, 32);
  }

  static CTempDir *s_inst;
  static CScopedInstallDir *s_dir;
  static CSlapd *s_slapd;
  static std::string s_ldapMissing;  // why the directory cannot be used; empty when it can
  static int s_port;
  static klvtest::CJoiningThread *s_loop;
};

CTempDir *AuthServerPeer::s_inst = nullptr;
CScopedInstallDir *AuthServerPeer::s_dir = nullptr;
CSlapd *AuthServerPeer::s_slapd = nullptr;
std::string AuthServerPeer::s_ldapMissing;
int AuthServerPeer::s_port = 0;
klvtest::CJoiningThread *AuthServerPeer::s_loop = nullptr;

}  // namespace

TEST_F(AuthServerPeer, FixedAnswersComeByteForByte) {
  EXPECT_EQ(Get("/cgi-bin/authenticate?id=1"), kAuthAnswer401);
  EXPECT_EQ(Get("/index.htm", "jdoe:wrong-password"), kAuthAnswer401);
  EXPECT_EQ(Get("/index.htm", "jdoe:"), kAuthAnswer401);
  EXPECT_EQ(Get("/index.htm", "nocolon"), kAuthAnswer401);
  EXPECT_EQ(Ask("POST /cgi-bin/authenticate?id=1 HTTP/1.0\r\n\r\n"), kAuthAnswer404);
  EXPECT_EQ(Ask("PUT / HTTP/1.0\r\n\r\n"), kAuthAnswer501);
  EXPECT_EQ(Ask("GARBAGE\r\n\r\n"), kAuthAnswer400);
  EXPECT_EQ(std::string(kAuthAnswer400).size(), strlen(kAuthAnswer400));
  // The lengths the headers announce match the bodies.
  for (const char *answer :
       {kAuthAnswer400, kAuthAnswer401, kAuthAnswer404, kAuthAnswer405, kAuthAnswer501}) {
    std::string a = answer;
    size_t body = a.find("\r\n\r\n") + 4;
    size_t at = a.find("Content-Length: ") + 16;
    EXPECT_EQ(std::stoul(a.substr(at)), a.size() - body) << a;
  }
}

// HEAD gets the status line and headers that GET gets, byte for byte, and no body.
TEST_F(AuthServerPeer, HeadIsTheHeadOfGetWithoutTheBody) {
  KLV_NEED(s_ldapMissing);
  struct Case {
    const char *path, *credentials;
    const char *status;  // the start of both answers; "" for none at all
  } cases[] = {
      {"/index.htm", "jdoe:secret", "HTTP/1.0 200 OK"},
      {"/sub/page.htm", "jdoe:secret", "HTTP/1.0 200 OK"},
      {"/big.htm", "jdoe:secret", "HTTP/1.0 200 OK"},
      {"/cgi-bin/authsession?LANG=eng", "", "HTTP/1.0 200 OK"},
      {"/cgi-bin/authsession?x=1", "", "HTTP/1.0 200 OK"},
      {"/cgi-bin/authsession", "", ""},
      {"/index.htm", "", "HTTP/1.0 401"},
      {"/cgi-bin/authenticate?id=1", "jdoe:wrong-password", "HTTP/1.0 401"},
      {"/missing.htm", "jdoe:secret", "HTTP/1.0 404"},
      {"/cgi-bin/authenticate", "jdoe:secret", "HTTP/1.0 404"},
  };
  for (const Case &c : cases) {
    std::string get = Get(c.path, c.credentials);
    std::string request = std::string("HEAD ") + c.path + " HTTP/1.0\r\n";
    if (*c.credentials) request += "Authorization: Basic " + IcapBase64(c.credentials) + "\r\n";
    std::string head = Ask(request + "\r\n");
    size_t end = get.find("\r\n\r\n");
    EXPECT_EQ(get.compare(0, strlen(c.status), c.status), 0) << c.path << "\n"
                                                             << get.substr(0, 200);
    EXPECT_EQ(head, end == std::string::npos ? get : get.substr(0, end + 4)) << c.path;
  }
  EXPECT_NE(Ask("HEAD /big.htm HTTP/1.0\r\nAuthorization: Basic " + IcapBase64("jdoe:secret") +
                "\r\n\r\n")
                .find("\r\nContent-Length: 16777216\r\n\r\n"),
            std::string::npos);
}

// The login completes a session and spends its nonce, the logout ends one: a HEAD does
// neither and gets the 405; the GET that follows still does.
TEST_F(AuthServerPeer, HeadNeverLogsInOrOut) {
  KLV_NEED(s_ldapMissing);
  std::string head405 = kAuthAnswer405;
  head405 = head405.substr(0, head405.find("\r\n\r\n") + 4);
  std::string nonce = WaitingSession("http://site.example/");
  ASSERT_EQ(nonce.size(), 32u);
  std::string login = "/cgi-bin/authenticate?id=83886090&k=" + nonce;
  EXPECT_EQ(Ask("HEAD " + login + " HTTP/1.0\r\nAuthorization: Basic " + IcapBase64("jdoe:secret") +
                "\r\n\r\n"),
            head405);
  char text[16], user[CAuthen::kUserSize] = "";
  EXPECT_FALSE(g_Authen.CheckIPLong(kClient, text, user));
  EXPECT_EQ(Get(login, "jdoe:secret").rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  ASSERT_TRUE(g_Authen.CheckIPLong(kClient, text, user));

  char reply[CAuthen::kReplySize], back[CAuthen::kUrlSize];
  g_Authen.CheckIP("127.0.0.1", "http://a/", 302, user, reply, g_DCServers, "-");
  ASSERT_TRUE(g_Authen.CheckSession(0x0100007F, "ana", back));
  for (const char *path : {"/cgi-bin/authlogout?LANG=eng", "/cgi-bin/authlogout"})
    EXPECT_EQ(Ask(std::string("HEAD ") + path + " HTTP/1.0\r\n\r\n"), head405) << path;
  EXPECT_TRUE(g_Authen.CheckIPLong(0x0100007F, text, user));
  EXPECT_EQ(Get("/cgi-bin/authlogout?LANG=eng").rfind("HTTP/1.0 200 OK", 0), 0u);
  EXPECT_FALSE(g_Authen.CheckIPLong(0x0100007F, text, user));
}

// Every method but GET, HEAD and POST, and any word that only begins like one, gets the
// 501 naming GET and HEAD; POST keeps its 404, since no page takes a body.
TEST_F(AuthServerPeer, MethodsNotServedGetTheNotImplementedAnswer) {
  for (const char *method :
       {"PUT", "DELETE", "OPTIONS", "TRACE", "CONNECT", "PATCH", "GETX", "HEADER", "G", "\x01\xff"})
    EXPECT_EQ(Ask(std::string(method) + " /cgi-bin/authsession?LANG=eng HTTP/1.0\r\n\r\n"),
              kAuthAnswer501)
        << method;
  EXPECT_EQ(Ask("OPTIONS * HTTP/1.0\r\n\r\n"), kAuthAnswer501);
  EXPECT_EQ(Ask("post /cgi-bin/authsession?LANG=eng HTTP/1.0\r\n\r\n"), kAuthAnswer404);
  EXPECT_NE(std::string(kAuthAnswer501).find("\r\nAllow: GET, HEAD\r\n"), std::string::npos);
}

TEST_F(AuthServerPeer, SessionAndLogoutPagesNeedNoLogin) {
  std::string session = Get("/cgi-bin/authsession?LANG=eng");
  EXPECT_EQ(session.rfind("HTTP/1.0 200 OK\r\nServer: KELVANE server manager\r\n", 0), 0u)
      << session;
  EXPECT_NE(session.find("lang=\"eng\""), std::string::npos) << session;
  EXPECT_EQ(session.find("$TR_"), std::string::npos) << session;
  // LANG is not checked, but it is escaped where the page shows it.
  std::string odd = Get("/cgi-bin/authsession?LANG=%22%3E<x>");
  EXPECT_EQ(odd.find("<x>"), std::string::npos) << odd;
  // Without LANG: the error page of the default language.
  std::string noLang = Get("/cgi-bin/authsession?x=1");
  EXPECT_NE(noLang.find("<html><body>"), std::string::npos) << noLang;
  EXPECT_EQ(noLang.find("MANAGER_ERROR"), std::string::npos) << "the catalogue text, not its key";
  // Without '?' the connection closes without an answer.
  EXPECT_EQ(Get("/cgi-bin/authsession"), "");

  // Logout clears the connecting address (127.0.0.1), not one the query names.
  char user[CAuthen::kUserSize], reply[CAuthen::kReplySize];
  g_Authen.CheckIP("127.0.0.1", "http://a/", 302, user, reply, g_DCServers, "-");
  char back[CAuthen::kUrlSize];
  ASSERT_TRUE(g_Authen.CheckSession(0x0100007F, "ana", back));
  std::string logout = Get("/cgi-bin/authlogout?LANG=esp&id=83886090");
  EXPECT_EQ(logout.rfind("HTTP/1.0 200 OK", 0), 0u) << logout;
  char text[16];
  EXPECT_FALSE(g_Authen.CheckIPLong(0x0100007F, text, user));
  ASSERT_TRUE(g_Authen.CheckSession(0x0100007F, "ana", back));
  EXPECT_EQ(Get("/cgi-bin/authlogout"), "") << "logged out without a page";
  EXPECT_FALSE(g_Authen.CheckIPLong(0x0100007F, text, user));
}

TEST_F(AuthServerPeer, ALoginCompletesTheSessionOfItsRedirect) {
  KLV_NEED(s_ldapMissing);
  std::string nonce = WaitingSession("http://site.example/first?a=1&b=<2>");
  ASSERT_EQ(nonce.size(), 32u);
  // Another address's id without the nonce, or with a wrong one, completes nothing.
  EXPECT_EQ(Get("/cgi-bin/authenticate?id=83886090", "jdoe:secret"), kAuthAnswer404);
  EXPECT_EQ(Get("/cgi-bin/authenticate?id=83886090&k=" + std::string(32, '0'), "jdoe:secret"),
            kAuthAnswer404);
  char text[16], user[CAuthen::kUserSize] = "";
  EXPECT_FALSE(g_Authen.CheckIPLong(kClient, text, user));
  // With the redirect's nonce: the page leads back to the first URL, escaped.
  std::string page = Get("/cgi-bin/authenticate?id=83886090&k=" + nonce, "jdoe:secret");
  EXPECT_EQ(page.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << page;
  EXPECT_NE(page.find("http://site.example/first?a=1&amp;b=&lt;2&gt;"), std::string::npos) << page;
  EXPECT_EQ(page.find("$REDIRECTION$"), std::string::npos);
  ASSERT_TRUE(g_Authen.CheckIPLong(kClient, text, user));
  EXPECT_STREQ(user, "jdoe");
  // The link is used up.
  EXPECT_EQ(Get("/cgi-bin/authenticate?id=83886090&k=" + nonce, "jdoe:secret"), kAuthAnswer404);
}

TEST_F(AuthServerPeer, ABrowserThatReachesTheServerDirectlyNeedsNoNonce) {
  KLV_NEED(s_ldapMissing);
  char user[CAuthen::kUserSize], reply[CAuthen::kReplySize];
  g_Authen.ClearIP(0x0100007F);
  g_Authen.CheckIP("127.0.0.1", "http://direct.example/", 302, user, reply, g_DCServers, "-");
  std::string page = Get("/cgi-bin/authenticate?id=16777343", "mroe:secret2");
  EXPECT_NE(page.find("http://direct.example/"), std::string::npos) << page;
}

TEST_F(AuthServerPeer, LoginIdsMustBeUnsigned32BitNumbers) {
  KLV_NEED(s_ldapMissing);
  WaitingSession("http://a/");
  // 2^32 + 83886090 would wrap onto 10.0.0.5.
  for (const char *id : {"4378853386", "-1", "", "83886090x", "0x5000000A"})
    EXPECT_EQ(Get(std::string("/cgi-bin/authenticate?id=") + id, "jdoe:secret"), kAuthAnswer404)
        << id;
  EXPECT_EQ(Get("/cgi-bin/authenticate?k=1", "jdoe:secret"), kAuthAnswer404);
  EXPECT_EQ(Get("/cgi-bin/other?id=83886090", "jdoe:secret"), kAuthAnswer404);
}

TEST_F(AuthServerPeer, StaticFilesStayInsideTheWebFolder) {
  KLV_NEED(s_ldapMissing);
  std::string index = Get("/index.htm", "jdoe:secret");
  EXPECT_EQ(index,
            "HTTP/1.0 200 OK\r\nServer: KELVANE server manager\r\nContent-Type: text/html\r\n"
            "Accept-Ranges: bytes\r\nContent-Length: 19\r\n\r\n<html>index</html>\n");
  EXPECT_NE(Get("/sub/page.htm", "jdoe:secret").find("sub page"), std::string::npos);
  for (const char *path : {"/../etc/authen.conf", "/sub/..", "/sub/%2e%2e/x", "/link.htm", "/",
                           "/sub", "/cgi-bin-x.htm", "/missing.htm"})
    EXPECT_EQ(Get(path, "jdoe:secret"), kAuthAnswer404) << path;
}

TEST_F(AuthServerPeer, OnlyTheFirst1023BytesOfARequestAreRead) {
  // The credentials beyond byte 1,023 are never seen.
  std::string request = "GET /index.htm HTTP/1.0\r\nX-Pad: " + std::string(1000, 'p') +
                        "\r\nAuthorization: Basic " + IcapBase64("jdoe:secret") + "\r\n\r\n";
  EXPECT_EQ(Ask(request), kAuthAnswer401);
}

namespace {

// Waits (within the bound of a loaded machine) until the authentication server has used
// busy workers.
bool WaitForBusyWorkers(int busy) {
  return klvtest::WaitUntil([busy] {
    int created = 0, used = -1;
    AuthThread::GetStat(created, used);
    return used == busy;
  });
}

}  // namespace

TEST_F(AuthServerPeer, ThirtyBusyWorkersAndTheThirtyFirstRequest) {
  KLV_NEED(s_ldapMissing);
  // 30 clients whose answer is far larger than the sockets hold and who read none of it
  // hold every worker.
  klv::foundation::SetMywriteWaitMs(120000);
  std::vector<int> held;
  for (int i = 0; i < 30; ++i)
    held.push_back(klvtest::UnreadRequest(s_port, "GET /big.htm HTTP/1.0\r\nAuthorization: Basic " +
                                                      IcapBase64("jdoe:secret") + "\r\n\r\n"));
  ASSERT_TRUE(WaitForBusyWorkers(30));
  // The 31st request, whole, is closed at once, unanswered.
  EXPECT_EQ(Get("/cgi-bin/authsession?LANG=eng"), "");
  for (int fd : held) close(fd);
  ASSERT_TRUE(WaitForBusyWorkers(0));
  klv::foundation::SetMywriteWaitMs(15000);
  EXPECT_EQ(Get("/cgi-bin/authsession?LANG=eng").rfind("HTTP/1.0 200 OK", 0), 0u);
}

TEST_F(AuthServerPeer, IdleAndSlowClientsNeverHoldAWorker) {
  // More idle connections than workers, and a request sent a byte every 100 ms (4 s): none
  // of them is given a worker before its request is whole.
  klvtest::CIdleConnections idle(s_port, 40);
  ASSERT_EQ(idle.Count(), 40);
  klvtest::CSlowSender slow(s_port, "GET /cgi-bin/authsession?LANG=eng HTTP/1.0\r\n\r\n", 100);
  // Meanwhile fresh requests are answered, each within a deadline of its own.
  for (int i = 0; i < 3; ++i) {
    int fd = IcapConnect(s_port);
    IcapSend(fd, "GET /cgi-bin/authsession?LANG=eng HTTP/1.0\r\n\r\n");
    std::string answer = ReadUntil(
        fd, [](const std::string &) { return false; }, klvtest::kLoadedMachineMs);
    close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK", 0), 0u) << i << answer;
  }
  // The slow sender and the idle ones are closed unanswered once their second is over.
  EXPECT_TRUE(slow.CutShort(klvtest::kLoadedMachineMs));
  EXPECT_EQ(idle.ClosedUnanswered(klvtest::kLoadedMachineMs), 40);
}
