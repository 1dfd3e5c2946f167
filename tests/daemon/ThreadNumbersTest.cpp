// The thread numbers of the read-mostly locks and the request log's rings go to the threads
// that decide: the daemon's start-up runs in this test process on a test installation, its
// administration and authentication servers serve pages with many workers at once, and
// then the filter port's workers (a pool of the daemon's size, the real ICAP front end and
// decision services) decide on several connections. There are fewer numbers than workers:
// a web server's worker keeps none between requests, and a protocol worker gives its
// number back when it rests.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "daemon/Startup.h"
#include "foundation/sync/ThreadNumber.h"
#include "service/icap/IcapMessages.h"
#include "service/icap/IcapServer.h"
#include "service/server/ProtocolServer.h"
#include "service/server/WorkerPool.h"
#include "tests/daemon/InProcessDaemon.h"
#include "tests/support/IcapTestClient.h"
#include "tests/support/InstallDir.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/NeutralDecisions.h"
#include "tests/support/TestDaemon.h"
#include "tests/support/WaitUntil.h"

namespace {

using klv::service::CWorkerPool;
using klv::service::IPoolConnections;
using klv::service::Served;

// The daemon's decision service, counting the list checks made on a thread with a number
// of its own and without one.
class CCountingServices : public klvtest::CNeutralDecisions {
 public:
  explicit CCountingServices(klv::service::IRequestDecisions &real) : m_real(real) {}
  void CheckLists(DataInICAP *in, DataOutICAP *out, const char *bmFlags, CBuf *category) override {
    (OwnThreadNumber() >= 0 ? numbered : unnumbered)++;
    m_real.CheckLists(in, out, bmFlags, category);
  }
  void CheckContent(DataInICAP *in, DataOutICAP *out, const char *bmFlags,
                    CBuf *category) override {
    m_real.CheckContent(in, out, bmFlags, category);
  }
  void CategoryOf(DataInICAP *in, CBuf *category) override { m_real.CategoryOf(in, category); }
  std::vector<std::string> CategoryNames(const std::string &lang) override {
    return m_real.CategoryNames(lang);
  }
  std::string DefaultLanguage() override { return m_real.DefaultLanguage(); }
  bool AliasActive() override { return m_real.AliasActive(); }
  void Alias(const char *user, char *out, int size) override { m_real.Alias(user, out, size); }

  std::atomic<int> numbered{0}, unnumbered{0};

 private:
  klv::service::IRequestDecisions &m_real;
};

// The filter port's connections as the daemon's accept loop hands them to its pool.
class CFilterConnections : public IPoolConnections {
 public:
  Served Serve(void *job) override {
    iserver_conn *conn = static_cast<iserver_conn *>(job);
    if (!iserver_serve_ready(conn)) return Served::kOver;
    return conn->drained ? Served::kWait : Served::kAgain;
  }
  void Release(void *job) override { iserver_close_conn(static_cast<iserver_conn *>(job)); }
  int IdleWaitMs() override { return 60000; }
};

// Asks for the page at path on 127.0.0.1:port, from n connections at once, each answer
// read to its end; how many answers came.
int PagesAtOnce(int port, const std::string &request, int n) {
  std::atomic<int> answered{0};
  std::vector<klvtest::CJoiningThread> clients;
  for (int i = 0; i < n; i++)
    clients.emplace_back([&] {
      int fd = IcapConnect(port);
      if (fd < 0) return;
      bool closed = false;
      if (IcapSend(fd, request) &&
          !ReadUntil(
               fd, [](const std::string &) { return false; }, klvtest::kLoadedMachineMs, &closed)
               .empty() &&
          closed)
        answered++;
      close(fd);
    });
  for (klvtest::CJoiningThread &t : clients) t.Join();
  return answered.load();
}

std::string Reqmod(const std::string &url) {
  std::string host = url.substr(7, url.find('/', 7) - 7);
  const std::string head = "GET " + url + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  return "REQMOD icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: x\r\nEncapsulated: req-hdr=0, "
         "null-body=" +
         std::to_string(head.size()) + "\r\n\r\n" + head;
}

TEST(ThreadNumbers, FilterWorkersDecideWithANumberAfterTheWebServersServedPages) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  CScopedInstallDir dir(inst.Path());
  klvtest::PrepareInProcessDaemon(inst, "test_daemon");
  ASSERT_TRUE(klvtest::StartInProcessDaemon());
  ASSERT_TRUE(klvtest::ServeIcapInProcess(inst));
  klv::service::IRequestDecisions *real = klv::service::RequestDecisions();
  ASSERT_NE(real, nullptr);
  CCountingServices services(*real);
  klv::service::SetRequestDecisions(&services);

  // More administration pages at once than there are numbers, and nearly as many
  // authentication pages as that server has workers (30), a few times over: each takes a
  // worker of its server.
  constexpr int kPagesAtOnce = kThreadNumbers + 8, kLoginPagesAtOnce = 28;
  for (int port : {inst.adminPort, inst.authPort}) {
    int fd = IcapConnect(port);
    ASSERT_GE(fd, 0) << port;
    close(fd);
  }
  const std::string adminPage = "GET /cgi-bin/reglas?LANG=eng HTTP/1.0\r\nAuthorization: Basic " +
                                IcapBase64("admin:test-password") + "\r\n\r\n";
  // A session page without its language: the error page in the settings' language.
  const std::string kLoginPage = "GET /cgi-bin/authsession?x HTTP/1.0\r\n\r\n";
  for (int round = 0; round < 3; round++) {
    EXPECT_EQ(PagesAtOnce(inst.adminPort, adminPage, kPagesAtOnce), kPagesAtOnce) << round;
    EXPECT_EQ(PagesAtOnce(inst.authPort, kLoginPage, kLoginPagesAtOnce), kLoginPagesAtOnce)
        << round;
  }

  // The filter port's pool, of the daemon's size; connections ask as fast as they are
  // answered, each question on its own URL, every third one denied.
  CFilterConnections connections;
  CWorkerPool pool;
  ASSERT_EQ(pool.Init(50, &connections), 0);
  constexpr int kConnections = 16, kQuestions = 60;
  std::atomic<int> answered{0};
  {
    std::vector<klvtest::CJoiningThread> clients;
    for (int c = 0; c < kConnections; c++) {
      int sv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
      iserver_conn *conn = iserver_alloc_conn();
      ASSERT_NE(conn, nullptr);
      conn->fd = sv[0];
      pool.WaitIdle();
      ASSERT_TRUE(iserver_open_conn(conn));
      pool.Dispatch(sv[0], conn);
      clients.emplace_back([&, c, fd = sv[1]] {
        for (int i = 0; i < kQuestions; i++) {
          std::string url =
              (i % 3 == 2 ? "http://adult.example.com/" : "http://www.school.example/") +
              std::to_string(c) + "/" + std::to_string(i);
          if (!IcapAnswerComplete(IcapRoundTrip(fd, Reqmod(url)))) break;
          answered++;
        }
        close(fd);
      });
    }
  }
  EXPECT_EQ(answered.load(), kConnections * kQuestions);
  EXPECT_TRUE(klvtest::WaitUntil([&] { return pool.Busy() == 0; }));
  pool.StopAndJoin();
  klv::service::SetRequestDecisions(real);
  EXPECT_EQ(services.numbered.load(), kConnections * kQuestions);
  EXPECT_EQ(services.unnumbered.load(), 0) << "decisions without a thread number";
}

}  // namespace
