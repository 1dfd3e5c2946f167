// The TLS context of the authentication server against an in-process OpenSSL client:
// which files it needs, which protocol versions it takes, and how client certificates
// come out of verification and the revocation checks (good, revoked, none, expired or
// forged revocation list), with the lines they leave in sslmessages.log.
#include "auth/server/AuthSSL.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/net/BlockingSocket.h"
#include "process/logs/StopLog.h"
#include "tests/support/InstallDir.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/LocalPeer.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace {

// One PKI for the whole program: key generation is the slow part.
CTestPki &Pki() {
  // The directory is declared before the PKI, so it exists when the PKI writes into it and
  // outlives it at exit. `built` is computed once, on the first call; a failed build is then
  // reported by every later call, which still returns the PKI.
  static CTempDir dir;
  static CTestPki pki(dir.Path());
  static bool built = pki.Build();
  EXPECT_TRUE(built) << pki.Error();
  return pki;
}

// What the server side saw of one connection.
struct ServerSide {
  bool accepted = false;
  // Stays -1 when AcceptSSL throws. Otherwise it is the X509_V_ code of the client certificate,
  // read even when the handshake succeeded, so a revoked or forged certificate shows up here and
  // not as a refused connection.
  long verify = -1;
  bool peerCert = false;
  std::string received;
};

// What the client asks for.
struct ClientOptions {
  std::string cert, key;
  // Zero keeps the client library's default bound; otherwise a TLS*_VERSION constant. Setting both
  // to one version pins the client to it.
  int minVersion = 0, maxVersion = 0;
  bool lowSecurity = false;
};

// What the client saw. `connected` is set only when SSL_connect returned 1, `version` holds
// SSL_get_version's name (e.g. "TLSv1.3"), and `received` holds everything read until the server
// ends the stream.
struct ClientSide {
  bool connected = false;
  std::string version;
  std::string received;
};

// A listening socket on a free loopback port.
struct Listener {
  CBlockingSocket socket;
  int port = 0;
  // Listen is called before Exchange connects, so the client's connect is queued in the backlog
  // even if the serving thread has not reached accept4 yet.
  Listener() {
    socket.Create(1);
    port = FreeLoopbackPort();
    CSockAddr address(INADDR_LOOPBACK, static_cast<unsigned short>(port));
    socket.Bind(address);
    socket.Listen();
  }
};

class TlsContext : public ::testing::Test {
 protected:
  void SetUp() override {
    // With SIGPIPE ignored, a write to a connection whose peer has already gone returns an error
    // instead of ending the whole test process.
    signal(SIGPIPE, SIG_IGN);
    // The PKI files go into the installation before CScopedInstallDir points the server code at
    // it. The log path is set so every test's lines land in a fresh file that Log() reads.
    ASSERT_TRUE(Pki().Install(inst.Path())) << Pki().Error();
    installDir = std::make_unique<CScopedInstallDir>(inst.Path());
    logPath = logs.File("sslmessages.log");
    g_SSLLog.SetPath(logPath.c_str());
  }
  void TearDown() override {
    // Undoes SetUp in reverse order: the log path is cleared first, then the installation
    // directory is released.
    g_SSLLog.SetPath(nullptr);
    installDir.reset();
  }

  std::string Log() { return CTempDir::Read(logPath); }

  // One handshake between a fresh server connection on ctx and a client with options;
  // the server reads what the client sends and answers with reply.
  ServerSide Exchange(SSL_CTX *ctx, const ClientOptions &options, ClientSide &client,
                      const std::string &reply = "ok\n") {
    ServerSide server;
    Listener listener;
    // The thread captures `server` and `listener` by reference. Join is called before returning,
    // so both are still alive, and `server` is complete when it is copied out.
    klvtest::CJoiningThread serving([&] {
      int fd = accept4(listener.socket.getSocket(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      try {
        // A failed handshake arrives as a thrown CBlockingSocketException pointer, which is
        // deleted. `accepted` then stays false and `verify` stays -1.
        SSL *ssl = AcceptSSL(ctx, fd);
        server.accepted = true;
        server.verify = SSL_get_verify_result(ssl);
        // SSL_get1_peer_certificate hands back its own reference, which is freed at once; only
        // whether a certificate was present is kept.
        if (X509 *cert = SSL_get1_peer_certificate(ssl)) {
          server.peerCert = true;
          X509_free(cert);
        }
        char buffer[256];
        // A single read of at most 256 bytes, enough for the client's six-byte "hello\n".
        int n = SSL_read(ssl, buffer, sizeof(buffer));
        if (n > 0) server.received.assign(buffer, static_cast<size_t>(n));
        // `reply` may be far larger than one TLS record (300,000 bytes in LargeWritesArriveWhole);
        // the client's read loop reassembles it.
        mywriteSSL(ssl, reply.data(), static_cast<int>(reply.size()));
        SSL_shutdown(ssl);
        SSL_free(ssl);
      } catch (CBlockingSocketException *e) {
        delete e;
      }
      // The OpenSSL error queue is per thread. Clearing it keeps errors from this connection out
      // of later calls made on this thread.
      ERR_clear_error();
      close(fd);
    });

    SSL_CTX *cctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(cctx, Pki().Ca().c_str(), nullptr);
    // With SSL_VERIFY_PEER and the test CA loaded, the client fails the handshake unless the
    // server's certificate chains to that CA.
    SSL_CTX_set_verify(cctx, SSL_VERIFY_PEER, nullptr);
    if (options.lowSecurity) SSL_CTX_set_security_level(cctx, 0);
    if (options.minVersion) SSL_CTX_set_min_proto_version(cctx, options.minVersion);
    if (options.maxVersion) SSL_CTX_set_max_proto_version(cctx, options.maxVersion);
    // An empty `cert`, as with `{}`, gives a client that presents no certificate at all.
    if (!options.cert.empty()) {
      SSL_CTX_use_certificate_file(cctx, options.cert.c_str(), SSL_FILETYPE_PEM);
      SSL_CTX_use_PrivateKey_file(cctx, options.key.c_str(), SSL_FILETYPE_PEM);
    }
    int fd = ConnectLoopback(listener.port);
    SSL *ssl = SSL_new(cctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1) {
      client.connected = true;
      client.version = SSL_get_version(ssl);
      SSL_write(ssl, "hello\n", 6);
      // Reads until SSL_read returns 0 or less, that is, until the server's shutdown or close. A
      // large reply arrives over several reads of at most 64 KiB.
      char buffer[1 << 16];
      int n;
      while ((n = SSL_read(ssl, buffer, sizeof(buffer))) > 0)
        client.received.append(buffer, static_cast<size_t>(n));
    }
    SSL_free(ssl);
    // The client's socket is closed before Join, so a serving thread still waiting on this
    // connection sees the stream end and can finish.
    close(fd);
    SSL_CTX_free(cctx);
    ERR_clear_error();
    serving.Join();
    return server;
  }

  // `inst` is the installation holding the PKI under etc/; `logs` keeps sslmessages.log apart from
  // it.
  CTempDir inst, logs;
  std::unique_ptr<CScopedInstallDir> installDir;
  std::string logPath;
};

// The lines of a TLS log whose time stamp has the fixed shape "[dd/Mon/yyyy:hh:mm:ss] ",
// without it; a line of another shape is kept whole behind "?".
std::vector<std::string> LogLines(const std::string &log) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    // When no line feed follows, substr with npos takes the rest of the log. Because `start` then
    // jumps to the end, a log ending in "\n" yields no empty last line: "a\nb\n" gives two lines.
    std::string line = log.substr(start, end == std::string::npos ? end : end - start);
    start = end == std::string::npos ? log.size() : end + 1;
    int day, year, h, m, sec, used = 0;
    char month[4];
    // %n is not counted in sscanf's result, so 6 means all fields matched. `used` of 23 means the
    // stamp had the full width: 1+2+1+3+1+4+1+2+1+2+1+2+1 characters plus the space.
    if (sscanf(line.c_str(), "[%2d/%3[A-Za-z]/%4d:%2d:%2d:%2d] %n", &day, month, &year, &h, &m,
               &sec, &used) == 6 &&
        used == 23)
      lines.push_back(line.substr(23));
    else
      lines.push_back("?" + line);
  }
  return lines;
}

// Compares whole lines with the stamp removed, which is stricter than the substring searches that
// other checks use.
bool HasLine(const std::string &log, const std::string &line) {
  for (const std::string &l : LogLines(log))
    if (l == line) return true;
  return false;
}

// Owns one SSL_CTX and frees it exactly once; copying is deleted for that reason. SSL_CTX_free
// accepts null, so a failed InitSSLContext is fine here.
struct Ctx {
  SSL_CTX *ctx;
  explicit Ctx(SSL_CTX *c) : ctx(c) {}
  ~Ctx() { SSL_CTX_free(ctx); }
  Ctx(const Ctx &) = delete;
  Ctx &operator=(const Ctx &) = delete;
};

}  // namespace

TEST_F(TlsContext, EachMissingOrBrokenFileDisablesTlsWithItsLine) {
  struct Case {
    const char *name;
    std::string file, content;
    const char *line;
  } cases[] = {
      {"no key", "serverkey.pem", "",
       "Error in SSL_CTX_use_RSAPrivateKey_file. SSL communication disabled."},
      {"no chain", "servercert.pem", "",
       "Error in SSL_CTX_use_certificate_chain_file. SSL communication disabled."},
      {"key of another certificate", "serverkey.pem", CTempDir::Read(Pki().ClientKey("a")),
       "SSL private key is invalid. SSL communication disabled."},
      {"no authorities", "calist.pem", "",
       "Error in SSL CA locations. SSL communication disabled."},
      {"no revocation list", "crl.pem", "",
       "Error in X509_LOOKUP_load_file. SSL communication disabled."},
      {"an empty revocation list", "crl.pem", "\n",
       "Error in X509_LOOKUP_load_file. SSL communication disabled."},
  };
  // Each case gets its own fresh installation, so only one file is missing or broken at a time. An
  // empty `content` deletes the file; "\n" leaves it present but holding nothing usable.
  for (const Case &c : cases) {
    CTempDir other;
    ASSERT_TRUE(Pki().Install(other.Path()));
    CScopedInstallDir here(other.Path());
    std::string path = other.Path() + "/etc/" + c.file;
    if (c.content.empty())
      unlink(path.c_str());
    else
      other.Write("etc/" + c.file, c.content);
    // The log file is shared by all cases, so only the part appended by this InitSSLContext call
    // is searched.
    std::string before = Log();
    EXPECT_EQ(InitSSLContext(true), nullptr) << c.name;
    std::string added = Log().substr(before.size());
    EXPECT_NE(added.find(std::string("] [ERROR] [") + c.line + "]\n"), std::string::npos)
        << c.name << ": " << added;
  }
  // Without client verification the revocation list is not needed.
  CTempDir other;
  // Passing false installs the PKI without crl.pem.
  ASSERT_TRUE(Pki().Install(other.Path(), false));
  CScopedInstallDir here(other.Path());
  Ctx plain(InitSSLContext(false));
  EXPECT_NE(plain.ctx, nullptr);
}

TEST_F(TlsContext, ClientCertificatesComeOutOfTheHandshake) {
  Ctx c(InitSSLContext(true));
  ASSERT_NE(c.ctx, nullptr) << Log();

  ClientSide a;
  ServerSide sa = Exchange(c.ctx, {Pki().ClientCert("a"), Pki().ClientKey("a")}, a);
  EXPECT_TRUE(a.connected);
  EXPECT_TRUE(sa.accepted);
  EXPECT_EQ(sa.verify, X509_V_OK);
  EXPECT_TRUE(sa.peerCert);
  EXPECT_EQ(sa.received, "hello\n");
  EXPECT_EQ(a.received, "ok\n");
  EXPECT_TRUE(a.version == "TLSv1.3" || a.version == "TLSv1.2") << a.version;

  // A revoked certificate does not break the handshake; it is marked and logged.
  ClientSide b;
  // The revoked certificate still completes the handshake. The refusal is left to the caller
  // through the verify result and the log line.
  ServerSide sb = Exchange(c.ctx, {Pki().ClientCert("b"), Pki().ClientKey("b")}, b);
  EXPECT_TRUE(b.connected);
  EXPECT_EQ(sb.verify, X509_V_ERR_CERT_REVOKED);
  EXPECT_TRUE(HasLine(Log(),
                      "[INFO] [Certificate with serial 4098 (0x1002) revoked per CRL from issuer. "
                      "/CN=Kelvane Test CA]"))
      << Log();

  // No certificate at all: the handshake succeeds without one.
  ClientSide none;
  ServerSide sn = Exchange(c.ctx, {}, none);
  EXPECT_TRUE(none.connected);
  EXPECT_EQ(sn.verify, X509_V_OK);
  EXPECT_FALSE(sn.peerCert);
}

TEST_F(TlsContext, OnlyTls12AndNewerAreSpoken) {
  Ctx c(InitSSLContext(true));
  ASSERT_NE(c.ctx, nullptr);
  struct Case {
    int version;
    bool connects;
  } cases[] = {{TLS1_VERSION, false},
               {TLS1_1_VERSION, false},
               {TLS1_2_VERSION, true},
               {TLS1_3_VERSION, true}};
  // Each version is pinned as both minimum and maximum. Where the server refuses it, both sides
  // report failure.
  for (const Case &k : cases) {
    ClientOptions options;
    options.minVersion = options.maxVersion = k.version;
    options.lowSecurity = true;  // so the client itself offers the old versions
    ClientSide client;
    ServerSide server = Exchange(c.ctx, options, client);
    EXPECT_EQ(client.connected, k.connects) << std::hex << k.version;
    EXPECT_EQ(server.accepted, k.connects) << std::hex << k.version;
  }
}

TEST_F(TlsContext, AnExpiredRevocationListRevokesEveryCertificate) {
  // The expired list replaces crl.pem before InitSSLContext, so the context is built with it.
  ASSERT_TRUE(Pki().MakeExpiredCrl(inst.Path() + "/etc/crl.pem")) << Pki().Error();
  Ctx c(InitSSLContext(true));
  ASSERT_NE(c.ctx, nullptr);
  ClientSide a;
  ServerSide sa = Exchange(c.ctx, {Pki().ClientCert("a"), Pki().ClientKey("a")}, a);
  EXPECT_TRUE(a.connected);
  EXPECT_EQ(sa.verify, X509_V_ERR_CRL_HAS_EXPIRED);
  EXPECT_NE(Log().find("] [WARNING] [Found CRL is expired - revoking all certificates until you "
                       "get updated CRL. SSL communication rejected.]\n"),
            std::string::npos)
      << Log();
}

TEST_F(TlsContext, ARevocationListSignedByAnotherKeyIsRefused) {
  // A second authority of the same name signs a list that claims to be our CA's.
  CTempDir forgerDir;
  // The forger is a separate PKI in its own directory; its revocation list overwrites ours in the
  // installation.
  CTestPki forger(forgerDir.Path());
  ASSERT_TRUE(forger.Build()) << forger.Error();
  inst.Write("etc/crl.pem", CTempDir::Read(forger.Crl()));
  Ctx c(InitSSLContext(true));
  ASSERT_NE(c.ctx, nullptr);
  ClientSide a;
  ServerSide sa = Exchange(c.ctx, {Pki().ClientCert("a"), Pki().ClientKey("a")}, a);
  EXPECT_TRUE(a.connected);
  EXPECT_EQ(sa.verify, X509_V_ERR_CRL_SIGNATURE_FAILURE);
  EXPECT_NE(Log().find("] [WARNING] [Invalid signature on CRL. SSL communication rejected.]\n"),
            std::string::npos);

  // A certificate of that other authority fails verification without breaking the
  // handshake either.
  ClientSide s;
  ServerSide ss = Exchange(c.ctx, {forger.ClientCert("a"), forger.ClientKey("a")}, s);
  EXPECT_TRUE(s.connected);
  EXPECT_NE(ss.verify, X509_V_OK);
  EXPECT_NE(Log().find("] [WARNING] [SSL verify error:num="), std::string::npos);
}

TEST_F(TlsContext, LargeWritesArriveWhole) {
  Ctx c(InitSSLContext(true));
  ASSERT_NE(c.ctx, nullptr);
  std::string big;
  // 300,000 bytes span many TLS records of at most 16 KiB each.
  for (int i = 0; i < 300000; ++i) big += static_cast<char>('a' + i % 26);
  ClientSide client;
  Exchange(c.ctx, {}, client, big);
  // EXPECT_TRUE on == avoids printing both large strings on failure; only the received size is
  // shown.
  EXPECT_TRUE(client.received == big) << client.received.size();
}

TEST_F(TlsContext, AClientThatSpeaksNoTlsFailsTheHandshake) {
  Ctx c(InitSSLContext(true));
  ASSERT_NE(c.ctx, nullptr);
  Listener listener;
  bool threw = false;
  klvtest::CJoiningThread serving([&] {
    int fd = accept4(listener.socket.getSocket(), nullptr, nullptr, SOCK_CLOEXEC);
    try {
      // Plain HTTP bytes on the TLS port make AcceptSSL throw. `threw` is set only for the exact
      // message, and it is read only after Join.
      SSL_free(AcceptSSL(c.ctx, fd));
    } catch (CBlockingSocketException *e) {
      threw = std::string(e->GetMessage()) == "Error in SSL_accept.";
      delete e;
    }
    close(fd);
  });
  int fd = ConnectLoopback(listener.port);
  const char plain[] = "GET / HTTP/1.0\r\n\r\n";
  // sizeof minus one leaves out the string's terminating NUL.
  ASSERT_EQ(write(fd, plain, sizeof(plain) - 1), static_cast<ssize_t>(sizeof(plain) - 1));
  serving.Join();
  close(fd);
  EXPECT_TRUE(threw);
}

TEST(SslLog, LinesHaveTheFixedShape) {
  CTempDir dir;
  std::string path = dir.File("sslmessages.log");
  g_SSLLog.SetPath(path.c_str());
  SSLLogAction("INFO", "text");
  // Null level and text are written as "[-] [Unknown message]".
  SSLLogAction(nullptr, nullptr);
  SSLLogAction("ERROR", std::string(3000, 'x').c_str());
  g_SSLLog.SetPath(nullptr);
  std::string log = CTempDir::Read(path);
  std::vector<std::string> lines = LogLines(log);
  ASSERT_EQ(lines.size(), 3u) << log.substr(0, 300);
  EXPECT_EQ(lines[0], "[INFO] [text]");
  EXPECT_EQ(lines[1], "[-] [Unknown message]");
  // The long line is cut to 2,047 bytes with its line feed. That is a 23-byte stamp, 9 bytes of
  // "[ERROR] [" and 2,014 x's, without the closing bracket.
  EXPECT_EQ(lines[2], "[ERROR] [" + std::string(2046 - 23 - 9, 'x'));
  // Searching back from the byte before the final line feed finds the line feed that ends the
  // previous line.
  size_t lastStart = log.rfind('\n', log.size() - 2) + 1;
  EXPECT_EQ(log.size() - lastStart, 2047u)
      << "a long line is cut to 2,047 bytes with its line feed";
}
