// The administration server end to end in this process: raw requests over loopback
// against a test installation with the sample's web content.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>

#include <fstream>
#include <thread>

#include "admin/server/PageTable.h"
#include "admin/server/RequestArrival.h"
#include "admin/server/ResultPages.h"
#include "admin/server/ServeRequest.h"
#include "foundation/net/ArrivalGate.h"
#include "foundation/text/TextHelpers.h"
#include "tests/admin/AdminTestKit.h"
#include "tests/support/IcapTestClient.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/StallingClients.h"
#include "tests/support/WaitUntil.h"
#include "web/http/Request.h"

using namespace klvtest;

namespace {

std::string ReadFile(const std::string &path) {
  return CTempDir::Read(path);
}

std::string Pad(const std::string &start, size_t total) {
  // A request of exactly total bytes: the start, one padding header, the blank line.
  std::string head = start + "X-Pad: ";
  std::string tail = "\r\n\r\n";
  return head + std::string(total - head.size() - tail.size(), 'a') + tail;
}

}  // namespace

TEST(WebServer, FixedAnswersAndAuthentication) {
  CAdminInstall install;
  ASSERT_TRUE(install.ConfigLoaded());
  CAdminServer server;
  ASSERT_TRUE(server.Ok());
  int port = server.Port();

  // No credentials: the exact 401 answer and no action log line.
  EXPECT_EQ(Get(port, "/cgi-bin/reglas?LANG=eng"), kAnswer401);
  EXPECT_EQ(ReadFile(install.ActionLog()), "");

  // Wrong password, inactive account: 401 and one "AUTHORIZATION FAILED" line each.
  EXPECT_EQ(Get(port, "/cgi-bin/reglas?LANG=eng", Basic("admin", "wrong")), kAnswer401);
  EXPECT_EQ(Get(port, "/cgi-bin/reglas?LANG=eng", Basic("sleeper", "zzz")), kAnswer401);
  std::string log = ReadFile(install.ActionLog());
  EXPECT_NE(log.find("[admin] [127.0.0.1] ["), std::string::npos) << log;
  EXPECT_NE(log.find("] [AUTHORIZATION FAILED] [ ]\n"), std::string::npos) << log;

  // "/" with credentials is index.htm with the HTML header and its exact length.
  std::string index = ReadFile(install.File("manager/index.htm"));
  EXPECT_EQ(Get(port, "/", Basic("admin", "secret")),
            "HTTP/1.0 200 OK\r\nServer: KELVANE server manager\r\nContent-Type: "
            "text/html\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                std::to_string(index.size()) + "\r\n\r\n" + index);

  // A method other than GET, HEAD and POST: the 501 naming those.
  EXPECT_EQ(Exchange(port, "PUT / HTTP/1.0\r\n" + Basic("admin", "secret") + "\r\n"), kAnswer501);
  // No second blank in the request line: 500.
  EXPECT_EQ(Exchange(port, "GET /\r\n\r\n"), kAnswer500);

  // A credential token longer than 1,023 characters counts as none.
  EXPECT_EQ(Get(port, "/", "Authorization: Basic " + std::string(1100, 'Q') + "\r\n"), kAnswer401);
}

TEST(WebServer, RequestSizeLimit) {
  CAdminInstall install;
  CAdminServer server;
  ASSERT_TRUE(server.Ok());
  std::string start = "GET /plantillas/estilos.css HTTP/1.0\r\n";
  std::string at = Exchange(server.Port(), Pad(start, 3071));
  EXPECT_EQ(at.compare(0, 15, "HTTP/1.0 200 OK"), 0) << at.substr(0, 80);
  EXPECT_NE(at.find("Content-Type: text/css"), std::string::npos);
  EXPECT_EQ(Exchange(server.Port(), Pad(start, 3072)), kAnswer500);
}

TEST(WebServer, RightsFollowThePageTableEntry) {
  CAdminInstall install;
  CAdminServer server;
  ASSERT_TRUE(server.Ok());
  int port = server.Port();
  std::string urls = Basic("urls", "pw u&rl");
  // Denied "/cgi-bin/EditProfile": refused in any case and for longer names that
  // select that entry; logged first.
  for (const char *path : {"/cgi-bin/EditProfile?LANG=eng", "/cgi-bin/editprofilex?LANG=eng",
                           "/cgi-bin/EDITPROFILE?LANG=eng"})
    EXPECT_EQ(Get(port, path, urls), kAnswer403) << path;
  EXPECT_NE(ReadFile(install.ActionLog()).find("[urls] [127.0.0.1]"), std::string::npos);
  // The entry EditProfileUser is another page.
  EXPECT_NE(Get(port, "/cgi-bin/EditProfileUser?LANG=eng", urls), kAnswer403);
  // Pages served without an account pass no right check but contactenos.
  EXPECT_EQ(Get(port, "/stop/x?a=1"), kAnswer403);
  std::string contact = Get(port, "/cgi-bin/contactenos?LANG=eng");
  EXPECT_EQ(contact.compare(0, 15, "HTTP/1.0 200 OK"), 0);
  EXPECT_NE(contact.find("Contact"), std::string::npos);
  EXPECT_NE(ReadFile(install.ActionLog()).find("[-] [127.0.0.1]"), std::string::npos);
}

TEST(WebServer, ActionLogLeavesPasswordsOut) {
  CAdminInstall install;
  CAdminServer server;
  ASSERT_TRUE(server.Ok());
  Get(server.Port(), "/cgi-bin/nosuchpage?LANG=eng&passwd=x&user=bob&ldap_passwd0=y&ProxyPass=z",
      Basic("admin", "secret"));
  std::string log = ReadFile(install.ActionLog());
  EXPECT_NE(log.find("] [/cgi-bin/nosuchpage] [ LANG=eng<<user=bob<<]\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("pass"), std::string::npos) << log;
  EXPECT_EQ(log.find("Pass"), std::string::npos) << log;
  struct stat st;
  ASSERT_EQ(stat(install.File("etc/admin.cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WebServer, FailedLoginNameCannotForgeLogLines) {
  CAdminInstall install;
  CAdminServer server;
  ASSERT_TRUE(server.Ok());
  Get(server.Port(), "/", Basic("eve\n[admin] [1.2.3.4]", "x"));
  std::string log = ReadFile(install.ActionLog());
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("[eve?[admin] [1.2.3.4]]"), std::string::npos) << log;
}

TEST(WebServer, StaticFilesStayUnderManager) {
  CAdminInstall install;
  install.Dir().Write("secret.txt", "top secret");
  symlink(install.File("secret.txt").c_str(), install.File("manager/link.htm").c_str());
  symlink(install.File("etc").c_str(), install.File("manager/etcdir").c_str());
  CAdminServer server;
  ASSERT_TRUE(server.Ok());
  int port = server.Port();
  std::string admin = Basic("admin", "secret");
  for (const char *path : {"/link.htm", "/etcdir/admin.cfg", "/../secret.txt", "/plantillas/..",
                           "/cgi-bin/x", "/nosuchfile", "/plantillas", "/stop"})
    EXPECT_EQ(Get(port, path, admin), kAnswer404) << path;
  // Without an account: the style sheet, the stop/ folder and the icon only.
  EXPECT_EQ(Get(port, "/plantillas/estilos.css").compare(0, 15, "HTTP/1.0 200 OK"), 0);
  EXPECT_NE(Get(port, "/stop/stop.gif").find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(Get(port, "/favicon.ico").find("Content-Type: text/html"), std::string::npos);
  EXPECT_EQ(Get(port, "/activar.gif"), kAnswer401);
  // ".CSS" is not ".css".
  install.Dir().Write("manager/upper.CSS", "x");
  EXPECT_NE(Get(port, "/upper.CSS", admin).find("Content-Type: text/html"), std::string::npos);
  // The pages' shared script goes out as a script, whole, and only with an account.
  std::string script = ReadFile(install.File("manager/plantillas/paginas.js"));
  ASSERT_FALSE(script.empty());
  std::string answer = Get(port, "/plantillas/paginas.js", admin);
  EXPECT_NE(answer.find("\r\nContent-Type: text/javascript\r\n"), std::string::npos) << answer;
  EXPECT_EQ(Body(answer), script);
  EXPECT_EQ(Get(port, "/plantillas/paginas.js"), kAnswer401);
  install.Dir().Write("manager/upper.JS", "x");
  EXPECT_NE(Get(port, "/upper.JS", admin).find("Content-Type: text/html"), std::string::npos);
  // A file larger than one 5,000-byte piece arrives whole.
  std::string big(12345, 'z');
  install.Dir().Write("manager/big.htm", big);
  EXPECT_EQ(Body(Get(port, "/big.htm", admin)), big);
}

// HEAD gets the status line and headers that GET gets, byte for byte, and no body: for
// static files, "/", template pages, the block page, error pages and fixed answers.
TEST(WebServer, HeadIsTheHeadOfGetWithoutTheBody) {
  CAdminInstall install;
  // Larger than what a HEAD's page may write, so that its length must come from the file.
  install.Dir().Write("manager/big.htm", std::string(200000, 'z'));
  CAdminServer server;
  ASSERT_TRUE(server.Ok());
  int port = server.Port();
  std::string admin = Basic("admin", "secret");
  struct Case {
    const char *path;
    std::string headers;
    const char *status;  // the start of both answers; "" for none at all
  } cases[] = {
      {"/", admin, "HTTP/1.0 200 OK"},
      {"/plantillas/estilos.css", "", "HTTP/1.0 200 OK"},
      {"/plantillas/paginas.js", admin, "HTTP/1.0 200 OK"},
      {"/stop/stop.gif", "", "HTTP/1.0 200 OK"},
      {"/big.htm", admin, "HTTP/1.0 200 OK"},
      {"/cgi-bin/reglas?LANG=eng", admin, "HTTP/1.0 200 OK"},
      {"/cgi-bin/Menu?LANG=eng", admin, "HTTP/1.0 200 OK"},
      {"/cgi-bin/sysinfotxt?LANG=eng", admin, "HTTP/1.0 200 OK"},
      {"/cgi-bin/stop?LANG=eng&CODE=1&URL=http://a.example/", "", "HTTP/1.0 200 OK"},
      {"/cgi-bin/contactenos?LANG=eng", "", "HTTP/1.0 200 OK"},
      {"/cgi-bin/Estadisticas?id=2", "", "HTTP/1.0 200 OK"},
      {"/cgi-bin/config?x=1", admin, "HTTP/1.0 200 OK"},
      {"/cgi-bin/nosuchpage?LANG=eng", admin, "HTTP/1.0 200 OK"},
      {"/cgi-bin/reglas?LANG=eng", "", "HTTP/1.0 401"},
      {"/", Basic("admin", "wrong"), "HTTP/1.0 401"},
      {"/cgi-bin/EditProfile?LANG=eng", Basic("urls", "pw u&rl"), "HTTP/1.0 403"},
      {"/nosuchfile", admin, "HTTP/1.0 404"},
      {"/index.htm?a=1", admin, "HTTP/1.0 404"},
      {"/cgi-bin/lists?a=1", admin, ""},
  };
  for (const Case &c : cases) {
    std::string get = Get(port, c.path, c.headers);
    std::string head =
        Exchange(port, std::string("HEAD ") + c.path + " HTTP/1.0\r\n" + c.headers + "\r\n");
    size_t end = get.find("\r\n\r\n");
    std::string getHead = end == std::string::npos ? get : get.substr(0, end + 4);
    EXPECT_EQ(get.compare(0, strlen(c.status), c.status), 0) << c.path << "\n" << get;
    EXPECT_EQ(head, getHead) << c.path;
  }
  std::string big = Exchange(port, "HEAD /big.htm HTTP/1.0\r\n" + admin + "\r\n");
  EXPECT_NE(big.find("\r\nContent-Length: 200000\r\n\r\n"), std::string::npos) << big;
  // The method is a whole word in any case.
  EXPECT_EQ(Exchange(port, "head /plantillas/estilos.css HTTP/1.0\r\n\r\n"),
            Exchange(port, "HEAD /plantillas/estilos.css HTTP/1.0\r\n\r\n"));
}

// A GET that changes something is never run for a HEAD, which gets the 405 and leaves no
// action log line; only the GET changes it.
TEST(WebServer, HeadOfAPageThatChangesSomethingChangesNothing) {
  CAdminInstall install;
  CAdminServer server;
  ASSERT_TRUE(server.Ok());
  int port = server.Port();
  std::string admin = Basic("admin", "secret");
  const std::string save =
      "/cgi-bin/blockingwrite?LANG=eng&blocking_type=1&control_time=60&max_blockings=3&"
      "blocking_time=300&stop_requests=1&stop_url=&send_mail=0&mail_server=&mail_address=";
  std::string head405 = kAnswer405;
  head405 = head405.substr(0, head405.find("\r\n\r\n") + 4);
  struct Case {
    std::string path, headers;
  } cases[] = {
      {save, admin},
      {"/cgi-bin/NuevaRegla?LANG=eng", admin},
      {"/cgi-bin/resetconf?LANG=eng", admin},
      {"/cgi-bin/nodegrid?LANG=eng", admin},
      {"/cgi-bin/NewLDAPServer?LANG=eng", admin},
      {"/cgi-bin/SetSkypeCacheEntrie?LANG=eng&entrie=a&value=1", admin},
      {"/cgi-bin/AdvancedConfiguration?LANG=eng&domain_search=FALSE", admin},
      {"/cgi-bin/flushlogs?LANG=eng", ""},
      {"/cgi-bin/get_queued_stop_page?x=1", ""},
  };
  const std::string config = ReadFile(install.File("etc/config.conf"));
  for (const Case &c : cases)
    EXPECT_EQ(Exchange(port, "HEAD " + c.path + " HTTP/1.0\r\n" + c.headers + "\r\n"), head405)
        << c.path;
  EXPECT_EQ(ReadFile(install.ActionLog()), "");
  EXPECT_EQ(ReadFile(install.File("etc/config.conf")), config);
  struct stat st;
  EXPECT_NE(stat(install.File("etc/blocking.conf").c_str(), &st), 0);
  // Without an account a HEAD still gets the 401 first.
  EXPECT_EQ(Exchange(port, "HEAD " + save + " HTTP/1.0\r\n\r\n"),
            std::string(kAnswer401).substr(0, std::string(kAnswer401).find("\r\n\r\n") + 4));
  EXPECT_EQ(Get(port, save, admin).compare(0, 15, "HTTP/1.0 200 OK"), 0);
  EXPECT_EQ(stat(install.File("etc/blocking.conf").c_str(), &st), 0);
  // Pages that only show are not among them.
  for (const char *path : {"/cgi-bin/reglas", "/cgi-bin/block_page", "/cgi-bin/stop",
                           "/cgi-bin/Estadisticas", "/cgi-bin/NewLDAPPassword"})
    EXPECT_FALSE(PageChangesSomething(path)) << path;
  int acting = 0;
  for (int i = 0; i < PageEntryCount(); ++i)
    acting += PageChangesSomething((std::string("/cgi-bin/") + PageEntryAt(i).name).c_str());
  EXPECT_EQ(acting, 60);
}

// Every method but GET, HEAD and POST, and any word that only begins like one, gets the
// 501 naming the three, with or without an account, whatever the path.
TEST(WebServer, MethodsNotServedGetTheNotImplementedAnswer) {
  CAdminInstall install;
  CAdminServer server;
  ASSERT_TRUE(server.Ok());
  for (const char *method : {"PUT", "DELETE", "OPTIONS", "TRACE", "CONNECT", "PATCH", "GETX",
                             "HEADER", "POSTS", "G", "\x01\xff"}) {
    for (const std::string &headers : {std::string(), Basic("admin", "secret")})
      EXPECT_EQ(
          Exchange(server.Port(), std::string(method) + " /cgi-bin/reglas?LANG=eng HTTP/1.0\r\n" +
                                      headers + "\r\n"),
          kAnswer501)
          << method;
  }
  EXPECT_EQ(Exchange(server.Port(), "OPTIONS * HTTP/1.0\r\n\r\n"), kAnswer501);
  EXPECT_EQ(ReadFile(install.ActionLog()), "");
  for (const char *answer : {kAnswer405, kAnswer501}) {
    std::string a = answer;
    size_t body = a.find("\r\n\r\n") + 4;
    size_t at = a.find("Content-Length: ") + 16;
    EXPECT_EQ(std::stoul(a.substr(at)), a.size() - body) << a;
    EXPECT_NE(a.find("\r\nAllow: GET"), std::string::npos) << a;
  }
}

TEST(WebServer, PageTableDispatch) {
  CAdminInstall install;
  CAdminServer server;
  ASSERT_TRUE(server.Ok());
  int port = server.Port();
  std::string admin = Basic("admin", "secret");
  // lists, servers and admservers close the connection without a byte.
  for (const char *path : {"/cgi-bin/lists?a=1", "/cgi-bin/servers?a=1", "/cgi-bin/admservers?a=1"})
    EXPECT_EQ(Get(port, path, admin), "") << path;
  // A path outside /cgi-bin/ with a query: 404.
  EXPECT_EQ(Get(port, "/index.htm?a=1", admin), kAnswer404);
  // An unknown page is its template, or the error page naming it (escaped).
  std::string missing = Get(port, "/cgi-bin/nosuch%3Cpage?LANG=eng", admin);
  EXPECT_NE(missing.find("nosuch%3Cpage"), std::string::npos);
  std::string tag = Get(port, "/cgi-bin/x<b>?LANG=eng", admin);
  EXPECT_NE(tag.find("x&lt;b&gt;"), std::string::npos) << tag;
  EXPECT_EQ(tag.find("<b>"), std::string::npos);
  // The table holds 105 entries, longer names before the names they begin with.
  EXPECT_EQ(PageEntryCount(), 105);
  EXPECT_STREQ(FindPageEntry("/cgi-bin/MENUSUP?x")->name, "menusup");
  EXPECT_STREQ(FindPageEntry("/cgi-bin/sysinfotxt?x")->name, "sysinfotxt");
  EXPECT_STREQ(FindPageEntry("/cgi-bin/AdvancedConfigurationX")->name, "AdvancedConfiguration");
  EXPECT_STREQ(FindPageEntry("/cgi-bin/RuleAction")->relay, "ruleaction");
  EXPECT_STREQ(FindPageEntry("/cgi-bin/DeleteProfileAdmin")->relay, "DeleteProfileUser");
  int relays = 0;
  for (int i = 0; i < PageEntryCount(); ++i) relays += PageEntryAt(i).relay != nullptr;
  EXPECT_EQ(relays, 50);
}

// Every page that changes something names the page that shows its result, a page of the
// table; a browser keeps that page in its history in place of the change, so that Back,
// a reload or a page that goes back never asks for the change again.
TEST(WebServer, AChangeAnswersWithThePageOfItsResultInTheHistory) {
  for (int i = 0; i < PageEntryCount(); ++i) {
    const CPageEntry &e = PageEntryAt(i);
    std::string address = klv::admin::ResultAddress(e.name, "LANG=eng&NombreRegla=R1&x=1");
    if (e.relay) {
      EXPECT_FALSE(address.empty()) << e.name;
    }
    if (address.empty()) continue;
    EXPECT_EQ(address.compare(0, 9, "/cgi-bin/"), 0) << e.name;
    const CPageEntry *shown = FindPageEntry(address.c_str());
    ASSERT_NE(shown, nullptr) << e.name << " " << address;
    EXPECT_EQ(address.compare(9, strlen(shown->name) + 1, std::string(shown->name) + "?"), 0)
        << e.name << " " << address;
    EXPECT_EQ(address.find("x=1"), std::string::npos) << "only the fields the page reads";
  }
  EXPECT_EQ(klv::admin::ResultAddress("reglas", "LANG=eng"), "");

  CAdminInstall install;
  CAdminServer server;
  ASSERT_TRUE(server.Ok());
  std::string admin = Basic("admin", "secret");
  const std::string kept = "<script>history.replaceState(null, '', ";
  std::string saved = Get(server.Port(),
                          "/cgi-bin/blockingwrite?LANG=eng&blocking_type=1&control_time=60&"
                          "max_blockings=3&blocking_time=300&stop_requests=1&stop_url=&"
                          "send_mail=0&mail_server=&mail_address=",
                          admin);
  EXPECT_NE(saved.find(kept + "'/cgi-bin/block_page?LANG=eng');</script></head>"),
            std::string::npos)
      << saved;
  EXPECT_EQ(saved.compare(0, 17, "HTTP/1.0 200 OK\r\n"), 0);
  // The page that shows the settings, and a save that is refused, stay as they were.
  EXPECT_EQ(Get(server.Port(), "/cgi-bin/block_page?LANG=eng", admin).find(kept),
            std::string::npos);
  std::string refused = Get(server.Port(), "/cgi-bin/blockingwrite?LANG=eng", admin);
  EXPECT_NE(refused.find("Content-Length"), std::string::npos) << refused;
  EXPECT_EQ(refused.find(kept), std::string::npos);
}

TEST(WebServer, PostLimitsAndTarget) {
  CAdminInstall install;
  CAdminServer server;
  ASSERT_TRUE(server.Ok());
  int port = server.Port();
  std::string admin = Basic("admin", "secret");
  std::string head = "POST /cgi-bin/SaveLDAPPassword HTTP/1.0\r\n" + admin;
  EXPECT_EQ(Exchange(port, head + "\r\nbody"), kAnswer500);  // no Content-Length
  EXPECT_EQ(Exchange(port, head + "Content-Length: -5\r\n\r\n"), kAnswer500);
  EXPECT_EQ(Exchange(port, head + "Content-Length: 5000\r\n\r\n"), kAnswer500);
  EXPECT_EQ(Exchange(port, head + "Content-Length: 99999999999\r\n\r\n"), kAnswer500);
  // Lengths that an int cannot hold are refused, never wrapped (2^32 would read as 0, 2^32 + 3
  // as 3 with the body right there, 2^64 as anything).
  for (const char *length : {"2147483648", "4294967296", "4294967299", "18446744073709551619",
                             "99999999999999999999999"})
    EXPECT_EQ(Exchange(port, head + "Content-Length: " + length + "\r\n\r\nabc"), kAnswer500)
        << length;
  EXPECT_EQ(
      Exchange(port, "POST /cgi-bin/config HTTP/1.0\r\n" + admin + "Content-Length: 3\r\n\r\nabc"),
      kAnswer404);
  EXPECT_EQ(
      Exchange(port, "POST /cgi-bin/SaveLDAPPassword HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc"),
      kAnswer401);
}

namespace {

// Waits (within the bound of a loaded machine) until the administration server has used
// busy workers.
bool WaitForBusyWorkers(int busy) {
  return WaitUntil([busy] {
    int created = 0, used = -1;
    WebThread::GetStat(created, used);
    return used == busy;
  });
}

}  // namespace

TEST(WebServer, OneWorkerBusyWithARequestRefusesTheNext) {
  CAdminInstall install;
  // An answer far larger than the sockets hold, to a client that reads none of it: the
  // worker stays busy writing until the client closes.
  install.Dir().Write("manager/big.htm", std::string(16 << 20, 'b'));
  klv::foundation::SetMywriteWaitMs(120000);
  CAdminServer server(1);
  ASSERT_TRUE(server.Ok());
  int port = server.Port();
  int held = UnreadRequest(port, "GET /big.htm HTTP/1.0\r\n" + Basic("admin", "secret") + "\r\n");
  ASSERT_GE(held, 0);
  ASSERT_TRUE(WaitForBusyWorkers(1));
  // The next request, whole, finds no free worker: closed unanswered, and logged.
  openlog("test_admin_server", LOG_PERROR, LOG_USER);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Get(port, "/plantillas/estilos.css"), "");
  std::string logged = testing::internal::GetCapturedStderr();
  closelog();
  EXPECT_NE(logged.find("(webserver " + std::to_string(port) +
                        ") Error finding a free thread to handle web request. not processed."),
            std::string::npos)
      << logged;
  // The third, once the first has ended, is served.
  close(held);
  ASSERT_TRUE(WaitForBusyWorkers(0));
  EXPECT_EQ(Get(port, "/plantillas/estilos.css").compare(0, 15, "HTTP/1.0 200 OK"), 0);
  klv::foundation::SetMywriteWaitMs(15000);
}

TEST(WebServer, IdleAndSlowClientsNeverHoldAWorker) {
  CAdminInstall install;
  klv::admin::SetRequestArrivalMs(1000);
  CAdminServer server(2);
  ASSERT_TRUE(server.Ok());
  int port = server.Port();
  // Fifty connections that send nothing and one that sends a request a byte at a time
  // (it would need 4 s): none of them is given a worker before its request is whole.
  CIdleConnections idle(port, 50);
  ASSERT_EQ(idle.Count(), 50);
  CSlowSender slow(port, "GET /plantillas/estilos.css HTTP/1.0\r\n\r\n", 100);
  // Meanwhile both workers are idle, and fresh requests are answered, each within a deadline
  // of its own (each once the worker of the one before has finished).
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WaitForBusyWorkers(0)) << i;
    std::string answer = Exchange(port, "GET /plantillas/estilos.css HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.compare(0, 15, "HTTP/1.0 200 OK"), 0) << i;
  }
  // A POST whose body follows its head later is answered once the body is there.
  int post = IcapConnect(port);
  ASSERT_GE(post, 0);
  IcapSend(post, "POST /cgi-bin/SaveLDAPPassword HTTP/1.0\r\nContent-Length: 3\r\n\r\n");
  EXPECT_EQ(ReadUntil(
                post, [](const std::string &) { return false; }, 200),
            "");
  IcapSend(post, "abc");
  EXPECT_EQ(ReadUntil(
                post, [](const std::string &) { return false; }, kLoadedMachineMs),
            kAnswer401);
  close(post);
  // The slow sender and the idle ones are closed unanswered once their second is over.
  EXPECT_TRUE(slow.CutShort(kLoadedMachineMs));
  EXPECT_EQ(idle.ClosedUnanswered(kLoadedMachineMs), 50);
  klv::admin::SetRequestArrivalMs(klv::admin::kRequestArrivalMs);
}

TEST(WebServer, ARequestBegunOutlastsAFloodOfEmptyConnections) {
  CAdminInstall install;
  // No request's time runs out during the test.
  klv::admin::SetRequestArrivalMs(kLoadedMachineMs);
  // Both ends of some 800 connections live in this process.
  RaiseDescriptorLimit();
  CAdminServer server(2);
  ASSERT_TRUE(server.Ok());
  int port = server.Port();
  const int kWaiting = klv::foundation::CArrivalGate::kDefaultMaxWaiting;
  // Every place at the gate taken by connections from another address that send nothing;
  // then a client sends the first line of its request.
  CIdleConnections first(port, kWaiting, "127.0.0.2", klv::admin::WebListenSocket());
  ASSERT_EQ(first.Count(), kWaiting);
  int fd = IcapConnect(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(IcapSend(fd, "GET /plantillas/estilos.css HTTP/1.0\r\n"));
  // More connections that send nothing than there are places: they push out their own
  // kind. Once the last has come, as many of them are gone as came too many.
  const int kFlood = kWaiting + 44;
  CIdleConnections flood(port, kFlood, "127.0.0.2", klv::admin::WebListenSocket());
  ASSERT_EQ(flood.Count(), kFlood);
  EXPECT_EQ(first.WaitClosed(kWaiting, kLoadedMachineMs), kWaiting);
  EXPECT_GE(flood.WaitClosed(kFlood - kWaiting, kLoadedMachineMs), kFlood - kWaiting);
  // The client ends its request and is answered.
  ASSERT_TRUE(IcapSend(fd, "\r\n"));
  std::string answer = ReadUntil(
      fd, [](const std::string &) { return false; }, kLoadedMachineMs);
  close(fd);
  EXPECT_EQ(answer.compare(0, 15, "HTTP/1.0 200 OK"), 0) << answer.substr(0, 100);
  klv::admin::SetRequestArrivalMs(klv::admin::kRequestArrivalMs);
}

TEST(WebServer, BindRetriesWhileThePortIsBusy) {
  CAdminInstall install;
  klv::admin::SetBindRetryWaitMs(20);
  int port = FreeLoopbackPort();
  // Another listener holds the port.
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 5), 0);
  int saved = g_WebPort;
  g_WebPort = port;
  // Held throughout: 30 tries of a nominal 10 s, then the server gives up.
  klv::filter::CDecisionTables tables;
  EXPECT_FALSE(klv::admin::OpenWebServer(tables));
  klv::admin::CloseWebServer();
  // Released while the server retries: the bind succeeds at a later try. The tries span
  // the bound of a loaded machine, which may run the releasing thread late.
  klv::admin::SetBindRetryWaitMs(klvtest::kLoadedMachineMs / 30);
  klvtest::CJoiningThread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close(holder);
  });
  EXPECT_TRUE(klv::admin::OpenWebServer(tables));
  release.Join();
  klv::admin::CloseWebServer();
  g_WebPort = saved;
  klv::admin::SetBindRetryWaitMs(10000);
}

TEST(WebServer, ReloadOfACorruptedProfilesFileKeepsTheAccounts) {
  CAdminInstall install;
  CAdminServer server;
  ASSERT_TRUE(server.Ok());
  std::string path = install.File("etc/admin.cfg");
  std::string sound = CTempDir::Read(path);
  install.Dir().Write("etc/admin.cfg", sound.substr(0, sound.size() / 2));
  EXPECT_FALSE(g_ProfileManager.LoadProfiles(path.c_str()));
  EXPECT_EQ(Get(server.Port(), "/", Basic("admin", "secret")).compare(0, 15, "HTTP/1.0 200 OK"), 0);
}

TEST(WebServer, ContentLengthsAreReadWholeOrRefused) {
  const std::string head = "POST /cgi-bin/SaveLDAPPassword HTTP/1.0\r\n";
  struct Case {
    const char *line;
    int length;
  } cases[] = {
      {"Content-Length: 3", 3},
      {"Content-Length: +3", 3},
      {"Content-Length: 3x", 3},
      {"Content-Length: 0", 0},
      {"Content-Length: -5", -1},
      {"Content-Length: x", -1},
      {"Content-Length: 2147483648", -1},
      {"Content-Length: 4294967296", -1},
      {"Content-Length: 4294967299", -1},
      {"Content-Length: 9223372036854775808", -1},
      {"Content-Length: 18446744073709551619", -1},
      {"Content-length: 3", -1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(klv::admin::RequestBodyLength(head + c.line + "\r\n\r\nabc"), c.length) << c.line;
  // The head and the body must fit 3,071 bytes together.
  std::string start = head + "Content-Length: ";
  size_t headSize = start.size() + 4 + 4;  // four digits, then the blank line
  std::string fits = std::to_string(klv::admin::kMaxRequest - headSize);
  EXPECT_EQ(klv::admin::RequestBodyLength(start + fits + "\r\n\r\n"),
            klv::admin::kMaxRequest - static_cast<int>(headSize));
  std::string over = std::to_string(klv::admin::kMaxRequest - headSize + 1);
  EXPECT_EQ(klv::admin::RequestBodyLength(start + over + "\r\n\r\n"), -1);
  // No blank line yet, or the line only in the body: no length.
  EXPECT_EQ(klv::admin::RequestBodyLength(head + "Content-Length: 3\r\n"), -1);
  EXPECT_EQ(klv::admin::RequestBodyLength(head + "\r\nContent-Length: 3\r\n\r\n"), -1);
}

TEST(WebServer, ARequestArrivesWithItsHeadAndThePostWithItsBody) {
  using klv::admin::CRequestArrival;
  struct Case {
    std::string bytes;
    bool whole;
  } cases[] = {
      {"GET / HTTP/1.0\r\n", false},
      {"GET / HTTP/1.0\r\n\r\n", true},
      {"POST /x HTTP/1.0\r\nContent-Length: 3\r\n\r\nab", false},
      {"POST /x HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", true},
      {"post /x HTTP/1.0\r\nContent-Length: 3\r\n\r\n", false},
      // A body that will be refused is not waited for.
      {"POST /x HTTP/1.0\r\n\r\n", true},
      {"POST /x HTTP/1.0\r\nContent-Length: 4294967296\r\n\r\n", true},
      {"POST /x HTTP/1.0\r\nContent-Length: 5000\r\n\r\n", true},
      {std::string(3071, 'a'), false},
      {std::string(3072, 'a'), true},
  };
  for (const auto &c : cases) EXPECT_EQ(CRequestArrival::Whole(c.bytes), c.whole) << c.bytes;
}
