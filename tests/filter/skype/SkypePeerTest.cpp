// Skype detection against fixture servers on loopback addresses 127.x.y.z (ports 80 and 443,
// as the detector watches only those), and a CONNECT proxy fixture.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "filter/skype/Skype.h"
#include "filter/skype/SkypeNetwork.h"
#include "foundation/system/Clock.h"
#include "foundation/system/ProgramSettings.h"
#include "tests/support/InstallDir.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

// The daemon's side as the detector sees it: the host's address, and the update proxy
// when a test sets one.
class TestNetwork : public klv::filter::ISkypeNetwork {
 public:
  bool GetLocalIP(char *out) override {
    strcpy(out, "127.0.0.1");
    return true;
  }
  void GetProxy(bool &useProxy, char *host, int &port, bool &useAuth, char *user,
                char *password) override {
    useProxy = !proxyHost.empty();
    useAuth = proxyAuth;
    strcpy(host, proxyHost.c_str());
    port = proxyPort;
    strcpy(user, "kel");
    strcpy(password, "pw");
  }
  std::string proxyHost;  // empty: no proxy
  int proxyPort = 0;
  bool proxyAuth = false;
};

// Reads what arrives within 5 s, at most n bytes; the count read.
int ReadSome(int fd, unsigned char *buf, int n) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 5000) <= 0) return 0;
  int got = static_cast<int>(recv(fd, buf, n, 0));
  return got < 0 ? 0 : got;
}
void WriteAll(int fd, const void *data, size_t n) {
  send(fd, data, n, MSG_NOSIGNAL);
}

// A TCP server on one address and port; each connection is handed to the handler on the
// server's thread and closed afterwards. Stopped when destroyed.
class FixtureServer {
 public:
  typedef std::function<void(int)> Handler;
  FixtureServer(const std::string &ip, int port, Handler handler) : m_handler(handler) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    if (bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(m_fd, 8) != 0) {
      close(m_fd);
      m_fd = -1;
      return;
    }
    socklen_t len = sizeof(a);
    getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = klvtest::CJoiningThread([this] { Run(); });
  }
  ~FixtureServer() {
    m_stop = true;
    if (m_thread.Joinable()) m_thread.Join();
    if (m_fd >= 0) close(m_fd);
  }
  bool Ok() const { return m_fd >= 0; }
  int Port() const { return m_port; }
  int Connections() const { return m_connections; }

 private:
  void Run() {
    for (int rounds = 0; !m_stop && rounds < 600; ++rounds) {  // at most 60 s
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int c = accept(m_fd, nullptr, nullptr);
      if (c < 0) continue;
      ++m_connections;
      m_handler(c);
      close(c);
    }
  }
  Handler m_handler;
  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  klvtest::CJoiningThread m_thread;
};

// Replies of the given sizes to probe A and probe B (bytes given, the rest zeros).
FixtureServer::Handler Replies(std::string r1, std::string r2) {
  return [r1, r2](int fd) {
    unsigned char buf[256];
    ReadSome(fd, buf, 14);
    WriteAll(fd, r1.data(), r1.size());
    ReadSome(fd, buf, 26);
    WriteAll(fd, r2.data(), r2.size());
  };
}

// One byte in answer to the ClientHello.
void HelloByte(int fd) {
  unsigned char buf[128];
  ReadSome(fd, buf, 72);
  WriteAll(fd, "\x16", 1);
}
// Takes the ClientHello and closes without a byte.
void ReadThenClose(int fd) {
  unsigned char buf[128];
  ReadSome(fd, buf, 72);
}

// A loopback address of our own, so fixtures on ports 80 and 443 meet no other test.
std::string RandomLoopback() {
  std::random_device rd;
  std::mt19937 gen(rd());
  std::uniform_int_distribution<int> d(1, 254);
  return "127." + std::to_string(d(gen)) + "." + std::to_string(d(gen)) + "." +
         std::to_string(d(gen) + 1 > 254 ? 254 : d(gen) + 1);
}

class SkypePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir.Write("etc/.keep", "");
    m_dir.Write("logs/.keep", "");
    klv::filter::SetSkypeNetwork(&m_network);
    m_skype.reset(new CSkype);
    std::string conf = m_dir.Write("etc/skype.conf",
                                   "Active TRUE\nTTL 3600\nConnTimeout 2\nusePort80 TRUE\n"
                                   "usePort443 TRUE\nallowRequestsInProcess FALSE\n"
                                   "allowRequestsMAROverloaded FALSE\n"
                                   "allowRequestsTimeoutExpired FALSE\n"
                                   "storeNegativeEntriesInCache FALSE\n");
    ASSERT_TRUE(m_skype->Load(conf.c_str()));
    m_ip = RandomLoopback();
  }
  void TearDown() override {
    m_skype.reset();
    klv::filter::SetSkypeNetwork(nullptr);
    KlvResetClock();
  }
  // Starts a fixture on the test's address; Ok() tells whether the port could be bound.
  std::unique_ptr<FixtureServer> Serve(int port, FixtureServer::Handler h) {
    std::unique_ptr<FixtureServer> s(new FixtureServer(m_ip, port, h));
    return s;
  }
  bool Ask(const char *port, int &cause, const std::string &host = "") {
    char message[1024] = "";
    bool blocked = m_skype->StopRequest("10.0.0.9", (host.empty() ? m_ip : host).c_str(), port,
                                        message, cause);
    m_message = message;
    return blocked;
  }

  CTempDir m_dir;
  CScopedInstallDir m_install{m_dir.Path()};
  std::unique_ptr<CSkype> m_skype;
  std::string m_ip;
  TestNetwork m_network;
  std::string m_message;
};

#define SERVE_OR_END(var, port, handler) \
  auto var = Serve(port, handler);       \
  KLV_NEED(var->Ok() ? "" : "binding " + m_ip + ":" + std::to_string(port));

}  // namespace

TEST_F(SkypePeer, ZeroRepliesArePatternThreeAndCached) {
  SERVE_OR_END(server, 80, Replies(std::string(14, '\0'), std::string(10, '\0')));
  KlvSetClock(1700000000);
  int cause = 0;
  EXPECT_TRUE(Ask("80", cause));
  EXPECT_EQ(cause, 203);
  EXPECT_TRUE(Ask("80", cause));
  EXPECT_EQ(cause, 250);
  EXPECT_EQ(server->Connections(), 1);  // the second answer came from the cache

  std::string conf = m_dir.File("etc/skype.conf");
  ASSERT_TRUE(m_skype->Store(conf.c_str()));
  EXPECT_EQ(CTempDir::Read(m_dir.File("etc/skype_cache.dat")), m_ip + ":80\t1\t1700000000\n");
  EXPECT_EQ(CTempDir::Read(m_dir.File("logs/skypePatterns.log")),
            "0x0 0x2c 0x1 0x2c 0x0 0x2c 0x0 0x2c 0x0 0x2c  -Match\n");
}

TEST_F(SkypePeer, HttpsTest) {
  {
    SERVE_OR_END(server, 443, HelloByte);
    int cause = 0;
    EXPECT_TRUE(Ask("443", cause));
    EXPECT_EQ(cause, 201);
  }
  m_ip = RandomLoopback();
  SERVE_OR_END(server, 443, ReadThenClose);
  int cause = 0;
  EXPECT_FALSE(Ask("443", cause));
  EXPECT_EQ(cause, 102);
}

TEST_F(SkypePeer, ShortRepliesAreZeroFilled) {
  // Reply 1 holds 3 bytes (positions 4 to 13 read as zeros), reply 2 three bytes: the
  // decoded bytes are 04 2e 00 2c 00 2c ..., pattern 8 with k = 2.
  SERVE_OR_END(server, 80, Replies("abc", std::string("\x04\x02\x01", 3)));
  int cause = 0;
  EXPECT_TRUE(Ask("80", cause));
  EXPECT_EQ(cause, 208);
}

TEST_F(SkypePeer, NoPatternAndNegativeEntries) {
  m_skype->InsertNegativesInCache(true);
  SERVE_OR_END(server, 80, Replies(std::string(14, '\0'), std::string(10, '\xff')));
  int cause = 0;
  EXPECT_FALSE(Ask("80", cause));
  EXPECT_EQ(cause, 101);
  EXPECT_FALSE(Ask("80", cause));
  EXPECT_EQ(cause, 150);
  EXPECT_EQ(server->Connections(), 1);
}

TEST_F(SkypePeer, FailedProbeNeverBlocksForEver) {
  // Nothing listens on the address: the connection is refused.
  for (unsigned long ttl : {0ul, 3600ul}) {
    m_skype->SetCacheTTL(ttl);
    for (int round = 0; round < 2; ++round) {
      int cause = 0;
      EXPECT_TRUE(Ask("80", cause)) << ttl;
      EXPECT_EQ(cause, 300) << ttl << " round " << round;  // probed again, never 700
      EXPECT_EQ(m_message, "Unable to connect socket.");
    }
  }
  m_skype->AllowRequestsTimeoutExpired(true);
  int cause = 0;
  EXPECT_FALSE(Ask("80", cause));
  EXPECT_EQ(cause, 300);
}

TEST_F(SkypePeer, ProbeThroughTheUpdateProxy) {
  static std::string head;
  head.clear();
  auto proxyHandler = [](bool allow) {
    return [allow](int fd) {
      std::string got;
      unsigned char c;
      while (got.find("\r\n\r\n") == std::string::npos && got.size() < 4096 &&
             ReadSome(fd, &c, 1) == 1)
        got.push_back(static_cast<char>(c));
      head = got;
      if (!allow) {
        WriteAll(fd, "HTTP/1.0 403 Forbidden\r\n\r\n", 26);
        return;
      }
      const char ok[] = "HTTP/1.0 200 Connection established\r\n\r\n";
      WriteAll(fd, ok, sizeof(ok) - 1);
      Replies(std::string(14, '\0'), std::string(10, '\0'))(fd);
    };
  };
  m_network.proxyHost = m_ip;
  std::string destination = RandomLoopback();
  {
    FixtureServer proxy(m_ip, 0, proxyHandler(false));
    ASSERT_TRUE(proxy.Ok());
    m_network.proxyPort = proxy.Port();
    int cause = 0;
    EXPECT_TRUE(Ask("80", cause, destination));
    EXPECT_EQ(cause, 300);
    EXPECT_EQ(m_message, "Unable to connect with final destination " + destination +
                             ":80 througth configurated proxy.");
  }
  EXPECT_EQ(head, "CONNECT " + destination + ":80 HTTP/1.0\r\nHost: " + destination +
                      "\r\nContent-Length: 0\r\nProxy-Connection: Keep-Alive\r\nPragma: "
                      "no-cache\r\n\r\n");
  FixtureServer proxy(m_ip, 0, proxyHandler(true));
  ASSERT_TRUE(proxy.Ok());
  m_network.proxyPort = proxy.Port();
  m_network.proxyAuth = true;
  int cause = 0;
  EXPECT_TRUE(Ask("80", cause, destination));
  EXPECT_EQ(cause, 203);
  EXPECT_NE(head.find("Pragma: no-cache\r\nProxy-Authorization: Basic a2VsOnB3\r\n\r\n"),
            std::string::npos)
      << head;
}

TEST_F(SkypePeer, ProbeLimit) {
  // Three destinations whose servers hold the probe until released.
  std::atomic<bool> release{false};
  auto hold = [&release](int fd) {
    unsigned char buf[64];
    ReadSome(fd, buf, 14);
    klvtest::WaitUntil([&release] { return release.load(); });
  };
  m_skype->SetMaxActiveRequest(2);
  // The held probes wait for their replies until the test releases them.
  m_skype->SetConnTimeout(klvtest::kLoadedMachineMs / 1000);
  std::vector<std::string> ips;
  std::vector<std::unique_ptr<FixtureServer>> servers;
  for (int i = 0; i < 3; ++i) {
    ips.push_back(RandomLoopback());
    servers.emplace_back(new FixtureServer(ips.back(), 80, hold));
    KLV_NEED(servers.back()->Ok() ? "" : "binding " + ips.back() + ":80");
  }
  std::vector<klvtest::CJoiningThread> probes;
  for (int i = 0; i < 3; ++i) {
    probes.emplace_back([this, &ips, i] {
      char message[1024];
      int cause = 0;
      m_skype->StopRequest("10.0.0.9", ips[i].c_str(), "80", message, cause);
    });
  }
  // A failed check below still lets the held probes end before they are joined.
  struct Release {
    std::atomic<bool> &flag;
    ~Release() { flag = true; }
  } releaseAtEnd{release};
  klvtest::WaitUntil([this] { return m_skype->GetActiveRequest() >= 3; });
  ASSERT_EQ(m_skype->GetActiveRequest(), 3);
  int cause = 0;
  EXPECT_TRUE(Ask("80", cause));
  EXPECT_EQ(cause, 600);
  m_skype->AllowRequestsOverloaded(true);
  EXPECT_FALSE(Ask("80", cause));
  EXPECT_EQ(cause, 600);
  release = true;
  for (auto &t : probes) t.Join();
  EXPECT_EQ(m_skype->GetActiveRequest(), 0);
}
