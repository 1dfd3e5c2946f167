// Login sessions end to end: kelvane_server on a test installation, an ICAP client as
// the proxy, slapd as the directory, curl and openssl s_client as browsers, a PKI made
// with openssl at test time (an expired revocation list included); the workers against
// busy, idle and stalled clients.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "auth/directory/LDAP.h"
#include "auth/directory/LDAPFiles.h"
#include "auth/directory/ListLDAP.h"
#include "tests/support/IcapTestClient.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/Slapd.h"
#include "tests/support/StallingClients.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDaemon.h"
#include "tests/support/TestPki.h"
#include "tests/support/WaitUntil.h"

namespace {

CTestPki &Pki() {
  static CTempDir dir;
  static CTestPki pki(dir.Path());
  static bool built = pki.Build();
  EXPECT_TRUE(built) << pki.Error();
  return pki;
}

std::string Missing() {
  std::string missing = CSlapd::Missing();
  std::string programs = klvtest::MissingPrograms({"/usr/bin/curl", "/usr/bin/openssl"});
  if (!programs.empty()) missing += (missing.empty() ? "" : ", ") + programs;
  return missing;
}

struct Http {
  int status = 0;
  std::string body;
};

class AuthDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    KLV_NEED(Missing());
    // A user whose certificate attribute holds the fingerprint of certificate a, and one
    // for the revoked b.
    std::string ldif =
        m_work.Write("certs.ldif",
                     "dn: uid=certa,ou=people,dc=example,dc=test\nobjectClass: inetOrgPerson\n"
                     "uid: certa\ncn: Cert A\nsn: A\nuserPassword: pwa\nemployeeNumber: " +
                         Pki().Fingerprint(Pki().ClientCert("a")) +
                         "\n\ndn: uid=certb,ou=people,dc=example,dc=test\n"
                         "objectClass: inetOrgPerson\nuid: certb\ncn: Cert B\nsn: B\n"
                         "userPassword: pwb\nemployeeNumber: " +
                         Pki().Fingerprint(Pki().ClientCert("b")) + "\n");
    std::string why;
    std::string fixtures = CSlapd::FixtureDir(KlvSourceDir());
    ASSERT_TRUE(m_slapd.Start(fixtures, {fixtures + "/base.ldif", ldif}, &why)) << why;
  }
  void TearDown() override {
    if (m_daemon.Running()) {
      EXPECT_EQ(m_daemon.Stop(), 15) << m_daemon.Log();
    }
  }

  // Installs with identification type and client certificates as given, the directory
  // of slapd, the TLS files (crl.pem unless withCrl is false; crl in its place when
  // given) and starts the daemon.
  void Start(int type, bool clientCerts, bool withCrl = true, const std::string &crl = "") {
    m_inst = std::make_unique<CTestInstallation>();
    ASSERT_TRUE(m_inst->Ok()) << m_inst->Error();
    m_inst->Write("etc/authen.conf",
                  "active TRUE\ntype " + std::to_string(type) + "\nhost \"127.0.0.1\"\nport " +
                      std::to_string(m_inst->authPort) +
                      "\ntime 600\nUserAlias FALSE\nUserAliasTimeout 604800\nEnabledClientCerts " +
                      (clientCerts ? "TRUE" : "FALSE") +
                      "\nClientCertsLDAPField \"employeeNumber\"\nEnabledUserSearch TRUE\n");
    CListLDAP servers;
    CLDAP server;
    server.SetServer("127.0.0.1");
    server.SetPort(m_slapd.Port());
    server.SetBase(CSlapd::kSuffix);
    server.SetAdmin(CSlapd::kRootDn);
    server.SetPassword(CSlapd::kRootPassword);
    server.SetUserQuery("(objectClass=inetOrgPerson)");
    server.SetUserName("uid");
    server.SetName("ldap000000001");
    servers.AddLDAP(server);
    ASSERT_TRUE(StoreLDAP(m_inst->File("etc/ldap.conf").c_str(), servers));
    ASSERT_TRUE(Pki().Install(m_inst->Path(), withCrl));
    if (!crl.empty()) m_inst->Write("etc/crl.pem", crl);
    ASSERT_TRUE(m_daemon.Start(*m_inst));
    ASSERT_TRUE(m_daemon.WaitForLog("KELVANE started successfully.")) << m_daemon.Log();
    ASSERT_TRUE(m_daemon.WaitForAllPorts()) << m_daemon.Log();
  }

  // One ICAP REQMOD for url from the client address, with the proxy's user when given;
  // the whole ICAP answer.
  std::string Reqmod(const std::string &clientIp, const std::string &url,
                     const std::string &proxyUser = "") {
    std::string head = "GET " + url + " HTTP/1.0\r\nHost: x\r\n\r\n";
    std::string request =
        "REQMOD icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: 127.0.0.1\r\n"
        "X-Client-IP: " +
        clientIp + "\r\n";
    if (!proxyUser.empty())
      request += "X-Authenticated-User: " + IcapBase64("Local://" + proxyUser) + "\r\n";
    request +=
        "Encapsulated: req-hdr=0, null-body=" + std::to_string(head.size()) + "\r\n\r\n" + head;
    int fd = IcapConnect(m_inst->filterPort);
    std::string answer = IcapRoundTrip(fd, request);
    close(fd);
    return answer;
  }
  // The login URL of a redirect answer ("" when there is none).
  static std::string Location(const std::string &answer) {
    size_t at = answer.find("Location: ");
    if (at == std::string::npos) return "";
    return answer.substr(at + 10, answer.find("\r\n", at) - at - 10);
  }
  // curl with the arguments; the status and the body.
  Http Curl(std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-m", "60", "-w", "\n%{http_code}"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramResult r = RunProgram(argv, {}, "", 90);
    Http h;
    size_t nl = r.output.rfind('\n');
    if (nl == std::string::npos) return h;
    h.status = atoi(r.output.c_str() + nl + 1);
    h.body = r.output.substr(0, nl);
    return h;
  }
  std::string RequestLog() {
    m_daemon.Stop();
    ProgramResult r = RunProgram({"/bin/sh", "-c", "cat \"$0\"/request*.log", m_inst->LogDir()});
    return r.output;
  }
  std::string SslLog() { return m_inst->Read("log/sslmessages.log"); }

  CTempDir m_work;
  CSlapd m_slapd;
  std::unique_ptr<CTestInstallation> m_inst;
  CTestDaemon m_daemon;
};

}  // namespace

TEST_F(AuthDaemon, LoginsThroughTheRedirect) {
  Start(1, false);
  std::string answer = Reqmod("10.0.0.5", "http://site.example/first");
  EXPECT_NE(answer.find("HTTP/1.0 302 Object moved\r\n"), std::string::npos) << answer;
  std::string login = Location(answer);
  std::string prefix = "http://127.0.0.1:" + std::to_string(m_inst->authPort) +
                       "/cgi-bin/authenticate?id=83886090&k=";
  ASSERT_EQ(login.rfind(prefix, 0), 0u) << answer;
  ASSERT_EQ(login.size(), prefix.size() + 32);
  // The authentication server's own page needs no login.
  std::string own = Reqmod("10.0.0.5", login);
  EXPECT_EQ(Location(own), "") << own;

  // Another address's id without the nonce completes nothing.
  Http stolen = Curl({"-u", "mroe:secret2", prefix.substr(0, prefix.size() - 3)});
  EXPECT_EQ(stolen.status, 404);
  EXPECT_NE(Location(Reqmod("10.0.0.5", "http://site.example/again")), "");

  // A wrong password gets the exact 401.
  Http wrong = Curl({"-u", "jdoe:wrong", login});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.body,
            "<html><body><h1>HTTP/1.0 401 Authentication required</h1></body></html>\r\n");
  // The right one: 200 with the first URL asked for.
  Http ok = Curl({"-u", "jdoe:secret", login});
  EXPECT_EQ(ok.status, 200);
  EXPECT_NE(ok.body.find("http://site.example/again"), std::string::npos) << ok.body;
  std::string after = Reqmod("10.0.0.5", "http://site.example/next");
  EXPECT_EQ(Location(after), "") << after;
  EXPECT_NE(RequestLog().find("10.0.0.5 [-] [jdoe] "), std::string::npos);
}

TEST_F(AuthDaemon, LogoutEndsTheSessionOfTheConnectingAddress) {
  Start(1, false);
  // The browser is 127.0.0.5; curl speaks from that address.
  std::string login = Location(Reqmod("127.0.0.5", "http://site.example/"));
  ASSERT_NE(login, "");
  EXPECT_EQ(Curl({"--interface", "127.0.0.5", "-u", "jdoe:secret", login}).status, 200);
  EXPECT_EQ(Location(Reqmod("127.0.0.5", "http://site.example/x")), "");
  Http out = Curl(
      {"--interface", "127.0.0.5",
       "http://127.0.0.1:" + std::to_string(m_inst->authPort) + "/cgi-bin/authlogout?LANG=eng"});
  EXPECT_EQ(out.status, 200);
  EXPECT_NE(Location(Reqmod("127.0.0.5", "http://site.example/y")), "");
}

TEST_F(AuthDaemon, ClientCertificatesOverTls) {
  Start(1, true);
  std::string login = Location(Reqmod("10.0.0.5", "http://site.example/tls"));
  ASSERT_EQ(login.rfind("https://127.0.0.1:" + std::to_string(m_inst->authPort) + "/", 0), 0u)
      << login;
  std::string port = std::to_string(m_inst->authPort);

  ProgramResult sclient =
      RunProgram({"/usr/bin/openssl", "s_client", "-connect", "127.0.0.1:" + port, "-CAfile",
                  Pki().Ca(), "-cert", Pki().ClientCert("a"), "-key", Pki().ClientKey("a")},
                 {}, "", 30);
  EXPECT_NE(sclient.output.find("Verify return code: 0 (ok)"), std::string::npos) << sclient.output;
  EXPECT_TRUE(sclient.output.find("New, TLSv1.3, Cipher is ") != std::string::npos ||
              sclient.output.find("New, TLSv1.2, Cipher is ") != std::string::npos)
      << sclient.output;
  // TLS 1.0 is refused even by a client that offers it.
  ProgramResult old = RunProgram({"/usr/bin/openssl", "s_client", "-connect", "127.0.0.1:" + port,
                                  "-tls1", "-cipher", "DEFAULT@SECLEVEL=0"},
                                 {}, "", 30);
  EXPECT_NE(old.output.find("New, (NONE), Cipher is (NONE)"), std::string::npos) << old.output;
  EXPECT_NE(old.status, 0) << old.output;

  // Certificate a logs in without a password.
  Http a = Curl({"--cacert", Pki().Ca(), "--cert", Pki().ClientCert("a"), "--key",
                 Pki().ClientKey("a"), login});
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_NE(
      SslLog().find("] [INFO] [Client certificate '" + Pki().Fingerprint(Pki().ClientCert("a")) +
                    "' authorized at LDAP Database.]\n"),
      std::string::npos)
      << SslLog();
  // The revoked b gets 401 without a password and logs in with one.
  std::string loginB = Location(Reqmod("10.0.0.6", "http://site.example/b"));
  Http b = Curl({"--cacert", Pki().Ca(), "--cert", Pki().ClientCert("b"), "--key",
                 Pki().ClientKey("b"), loginB});
  EXPECT_EQ(b.status, 401);
  EXPECT_NE(SslLog().find("revoked per CRL from issuer."), std::string::npos);
  Http bWithPassword = Curl({"--cacert", Pki().Ca(), "--cert", Pki().ClientCert("b"), "--key",
                             Pki().ClientKey("b"), "-u", "mroe:secret2", loginB});
  EXPECT_EQ(bWithPassword.status, 200);
  EXPECT_EQ(Location(Reqmod("10.0.0.6", "http://site.example/b2")), "");
}

TEST_F(AuthDaemon, AnSsl3HelloGetsNoServerHello) {
  Start(1, true);
  // A minimal SSL 3.0 ClientHello: record 16 03 00, one cipher suite, no extensions.
  std::string hello = {0x01, 0x00, 0x00, 0x29, 0x03, 0x00};
  hello += std::string(32, '\x11');
  hello += std::string{0x00, 0x00, 0x02, 0x00, 0x2f, 0x01, 0x00};
  std::string record = {0x16, 0x03, 0x00, 0x00, static_cast<char>(hello.size())};
  int fd = IcapConnect(m_inst->authPort);
  ASSERT_GE(fd, 0);
  IcapSend(fd, record + hello);
  bool closed = false;
  std::string reply = ReadUntil(
      fd, [](const std::string &) { return false; }, klvtest::kLoadedMachineMs, &closed);
  close(fd);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(reply.empty() || reply[0] == 0x15) << "an alert or nothing, never a handshake";
}

TEST_F(AuthDaemon, WithoutARevocationListTheServerSpeaksPlainHttp) {
  Start(1, true, false);
  EXPECT_TRUE(
      m_daemon.WaitForLog("Error in X509_LOOKUP_load_file. SSL communication disabled. "
                          "File:" +
                          m_inst->File("etc/crl.pem")))
      << m_daemon.Log();
  Http page = Curl(
      {"http://127.0.0.1:" + std::to_string(m_inst->authPort) + "/cgi-bin/authsession?LANG=eng"});
  EXPECT_EQ(page.status, 200);
  std::string login = Location(Reqmod("10.0.0.5", "http://site.example/"));
  EXPECT_EQ(login.rfind("http://127.0.0.1:", 0), 0u) << login;
  EXPECT_EQ(Curl({"-u", "jdoe:secret", login}).status, 200);
}

TEST_F(AuthDaemon, AnExpiredRevocationListRefusesCertificateLogins) {
  CTempDir dir;
  std::string expired = dir.File("expired.pem");
  ASSERT_TRUE(Pki().MakeExpiredCrl(expired)) << Pki().Error();
  Start(1, true, true, CTempDir::Read(expired));
  std::string login = Location(Reqmod("10.0.0.5", "http://site.example/"));
  Http a = Curl({"--cacert", Pki().Ca(), "--cert", Pki().ClientCert("a"), "--key",
                 Pki().ClientKey("a"), login});
  EXPECT_EQ(a.status, 401) << login;
  EXPECT_NE(SslLog().find("Found CRL is expired"), std::string::npos);
}

TEST_F(AuthDaemon, ProxyTypesKeepTheFirstUserAndIpv6AddressesShareNothing) {
  Start(3, false);
  Reqmod("10.0.0.7", "http://site.example/1", "ana");
  Reqmod("10.0.0.7", "http://site.example/2", "bob");
  Reqmod("2001:db8::1", "http://site.example/3", "carla");
  Reqmod("2001:db8::2", "http://site.example/4", "dan");
  std::string log = RequestLog();
  // Each request's line: "<client> [-] [<user>] [-] [<date>] [<url>] ...".
  auto lineOf = [&log](const std::string &url) {
    size_t at = log.find("] [" + url + "] ");
    if (at == std::string::npos) return std::string();
    size_t start = log.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return log.substr(start, at - start);
  };
  EXPECT_EQ(lineOf("http://site.example/1").rfind("10.0.0.7 [-] [ana] [-] [", 0), 0u) << log;
  EXPECT_EQ(lineOf("http://site.example/2").rfind("10.0.0.7 [-] [ana] [-] [", 0), 0u) << log;
  EXPECT_EQ(lineOf("http://site.example/3").rfind("2001:db8::1 [-] [carla] [-] [", 0), 0u) << log;
  EXPECT_EQ(lineOf("http://site.example/4").rfind("2001:db8::2 [-] [dan] [-] [", 0), 0u) << log;
}

TEST_F(AuthDaemon, TheThirtyFirstRequestFindingEveryWorkerBusyIsClosedAndLogged) {
  Start(1, false);
  // Answers far larger than the sockets hold, for clients that read none of them.
  m_inst->Write("manager/big.htm", std::string(16 << 20, 'b'));
  const std::string big =
      "GET /big.htm HTTP/1.0\r\nAuthorization: Basic " + IcapBase64("certa:pwa") + "\r\n\r\n";
  std::string line = "(webserver " + std::to_string(m_inst->authPort) +
                     ") Error finding a free thread to handle auth request. not processed.";
  // Each of the 30 holds a worker once its answer has begun. One whose request became whole
  // while another worker still finished is itself refused: it is made again.
  std::vector<int> held;
  for (int attempt = 0; attempt < 100 && held.size() < 30; ++attempt) {
    for (size_t i = held.size(); i < 30; ++i)
      held.push_back(klvtest::UnreadRequest(m_inst->authPort, big));
    for (auto it = held.begin(); it != held.end();) {
      if (*it >= 0 && klvtest::AnswerBegun(*it, 5000)) {
        ++it;
        continue;
      }
      if (*it >= 0) close(*it);
      it = held.erase(it);
    }
  }
  ASSERT_EQ(held.size(), 30u) << m_daemon.Log();
  // Every worker is busy: the 31st request, whole, is closed unanswered, and logged.
  int before = m_daemon.CountInLog(line);
  int next = IcapConnect(m_inst->authPort);
  IcapSend(next, "GET /cgi-bin/authsession?LANG=eng HTTP/1.0\r\n\r\n");
  bool closed = false;
  std::string answer = ReadUntil(
      next, [](const std::string &) { return false; }, klvtest::kLoadedMachineMs, &closed);
  close(next);
  EXPECT_TRUE(closed);
  EXPECT_EQ(answer, "");
  // The line is logged before the close but reaches the daemon's log as a separate write.
  bool refused = klvtest::WaitUntil([&] { return m_daemon.CountInLog(line) > before; });
  EXPECT_TRUE(refused) << m_daemon.Log();
  for (int fd : held) close(fd);
}

// The deadlines of the running daemon over TLS: 10 s for the client's side of the
// handshake, then 5 s for the request. Idle connections, handshakes cut short and
// handshakes done without a request, more of them than the 30 workers, hold none.
TEST_F(AuthDaemon, IdleClientsAndStalledHandshakesHoldNoWorker) {
  Start(1, true);
  klvtest::CIdleConnections idle(m_inst->authPort, 40);
  ASSERT_EQ(idle.Count(), 40);
  // The first bytes of a ClientHello record, and nothing more.
  std::vector<int> partial;
  for (int i = 0; i < 5; ++i) {
    partial.push_back(IcapConnect(m_inst->authPort));
    IcapSend(partial.back(), std::string{0x16, 0x03, 0x01, 0x00, 0x40, 0x01, 0x00});
  }
  // Whole handshakes, then silence.
  SSL_CTX *cctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(cctx, nullptr);
  std::vector<std::pair<int, SSL *>> handshaken;
  for (int i = 0; i < 3; ++i) {
    int fd = IcapConnect(m_inst->authPort);
    SSL *ssl = SSL_new(cctx);
    SSL_set_fd(ssl, fd);
    EXPECT_EQ(SSL_connect(ssl), 1) << i;
    handshaken.push_back({fd, ssl});
  }
  // Meanwhile browsers are answered, each within a deadline of its own.
  for (int i = 0; i < 3; ++i) {
    Http page = Curl({"-k", "https://127.0.0.1:" + std::to_string(m_inst->authPort) +
                                "/cgi-bin/authsession?LANG=eng"});
    EXPECT_EQ(page.status, 200) << i << page.body;
  }
  // Every one of the others is closed, unanswered, when its time is over.
  EXPECT_EQ(idle.ClosedUnanswered(klvtest::kLoadedMachineMs), 40);
  for (int fd : partial) {
    EXPECT_TRUE(PeerCloses(fd));
    close(fd);
  }
  for (auto &c : handshaken) {
    timeval wait = {30, 0};
    setsockopt(c.first, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte;
    EXPECT_LE(SSL_read(c.second, &byte, 1), 0) << "closed without an answer";
    SSL_free(c.second);
    close(c.first);
  }
  SSL_CTX_free(cctx);
}
