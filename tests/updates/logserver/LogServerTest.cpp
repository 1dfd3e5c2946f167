// The log server end to end on loopback: a socket pool running ReporterProtocolFunction
// and a reporting-product client built on the same protocol code, plain and enciphered;
// idle, slow and kept connections against fresh requests; refused logins, whose pause is
// their own client's, against the reports account; the rule by which the pool knows that
// a request frame has arrived.
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "admin/accounts/DefaultProfiles.h"
#include "process/logs/StopLog.h"
#include "process/settings/Config.h"
#include "tests/support/IcapTestClient.h"
#include "tests/support/InstallDir.h"
#include "tests/support/LocalPeer.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/StallingClients.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/updates/logserver/ReporterClient.h"
#include "updates/logserver/LogManager.h"
#include "web/accounts/ProfileManager.h"
#include "web/server/SocketThreadPool.h"

namespace {

// Waits (within the bound of a loaded machine) until no worker of the pool is busy.
bool WaitForIdleWorkers(CSocketThreadPool &pool) {
  return klvtest::WaitUntil([&pool] {
    int threads = 0, busy = -1;
    unsigned long rejected, served, failed;
    pool.GetStat(threads, busy, rejected, served, failed);
    return busy == 0;
  });
}

// Whether buf holds a whole frame of the reporter protocol.
bool WholeFrame(const std::string &buf) {
  if (buf.size() < 8) return false;
  const unsigned char *n = reinterpret_cast<const unsigned char *>(buf.data()) + 4;
  size_t body = (size_t{n[0]} << 24) | (size_t{n[1]} << 16) | (size_t{n[2]} << 8) | n[3];
  return buf.size() >= 8 + body + 4;
}

// The kind of the answer in a frame (CReporterProtocol's message types); 0 when there is
// none.
int AnswerType(const std::string &frame) {
  CReporterProtocol protocol;
  std::string message;
  if (frame.empty() || protocol.ParseFrame(frame.data(), frame.size(), message) < 0) return 0;
  return protocol.ParseResponse(message.data(), message.size()) ? protocol.GetMsgType() : 0;
}

class LogServer : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    m_dir.Write("logs/request20260101.log", std::string(5000, 'a') + "\n");
    m_dir.Write("logs/request20260102.log", "second day\n");
    m_dir.Write("etc/catpriority.txt", "prio\n");
    g_LogManager.SetDir(m_dir.File("logs").c_str());
    g_LogManager.SetChunkSize(CLogManager::kDefaultChunkSize);
    WriteProfiles();
    g_Config.SetCryptReporterProtocol(GetParam());
    // Nothing buffered in the request log: what it holds goes to a folder of its own.
    m_dir.Write("flushed/.keep", "");
    g_RequestLog.SetDir(m_dir.File("flushed").c_str());
    g_RequestLog.Flush();
    m_port = FreeLoopbackPort();
    m_pool = std::make_unique<CSocketThreadPool>(ReporterProtocolFunction, 2, m_port, "LogServer");
    SetReporterRequests(*m_pool);
    ASSERT_TRUE(m_pool->Start());
  }
  void TearDown() override {
    m_pool.reset();
    klv::updates::SetBadUserDelayMs(klv::updates::kBadUserDelayMs);
    g_Config.SetCryptReporterProtocol(false);
    g_ProfileManager.Clear();
  }
  // admin.cfg as the profiles' own writer stores it: the built-in profiles, an active
  // reports account, an inactive one, and an administrator whose password is also "pw".
  void WriteProfiles() {
    CProfileManager m;
    ASSERT_TRUE(klv::admin::MakeDefaultProfiles(m, "admin", "pw"));
    for (const char *user : {"reports", "resting"}) {
      ASSERT_TRUE(m.AddProfileUser("Reports_operator", user));
      ASSERT_TRUE(m.SetProfileUser("Reports_operator", user, user, "pw"));
    }
    ASSERT_TRUE(m.SetProfileUserStatus("Reports_operator", "reports", true));
    ASSERT_TRUE(m.StoreProfiles(m_dir.File("etc/admin.cfg").c_str()));
    ASSERT_TRUE(g_ProfileManager.LoadProfiles(m_dir.File("etc/admin.cfg").c_str()));
  }

  CTempDir m_dir;
  CScopedInstallDir m_inst{m_dir.Path()};
  int m_port = 0;
  std::unique_ptr<CSocketThreadPool> m_pool;
};

TEST_P(LogServer, ServesLogsMonitorAndFiles) {
  CReporterTestClient client(GetParam());
  ASSERT_TRUE(client.Connect(m_port));
  ASSERT_TRUE(client.Ask("reports", "pw", "GetLog", "NULL\n0\n"));
  ASSERT_EQ(client.Type(), CReporterProtocol::kLogData);
  EXPECT_EQ(client.Param(0), "request20260101.log");
  EXPECT_EQ(client.Param(1), "0000000005001");
  EXPECT_EQ(client.Data().size(), 5001u);
  // Walk to the end.
  std::string name = client.Param(0), offset = client.Param(1);
  int answers = 0;
  while (client.Type() == CReporterProtocol::kLogData && answers < 10) {
    name = client.Param(0);
    offset = client.Param(1);
    ASSERT_TRUE(client.Ask("reports", "pw", "GetLog", name + "\n" + offset + "\n"));
    ++answers;
  }
  EXPECT_EQ(client.Type(), CReporterProtocol::kNoData);
  EXPECT_EQ(name, "request20260102.log");

  // A wrong password, an inactive account and an account of another profile, then a
  // good request on the same connection.
  for (const char *user : {"reports:wrong", "resting:pw", "admin:pw"}) {
    std::string account = user;
    size_t colon = account.find(':');
    ASSERT_TRUE(
        client.Ask(account.substr(0, colon), account.substr(colon + 1), "GetLog", "NULL\n0\n"));
    EXPECT_EQ(client.Type(), CReporterProtocol::kBadUser) << user;
  }
  ASSERT_TRUE(client.Ask("reports", "pw", "GetMonitor", "a\nb\n"));
  EXPECT_EQ(client.Type(), CReporterProtocol::kNoData);
  g_RequestLog.Write("buffered line\n");
  ASSERT_TRUE(client.Ask("reports", "pw", "GetMonitor", "a\nb\n"));
  EXPECT_EQ(client.Type(), CReporterProtocol::kMonitorData);
  EXPECT_EQ(client.Data(), "buffered line\n");

  ASSERT_TRUE(client.Ask("reports", "pw", "GetKelvaneFile", "etc/catpriority.txt\n"));
  EXPECT_EQ(client.Type(), CReporterProtocol::kKelvaneFile);
  EXPECT_EQ(client.Data(), "prio\n");
  for (const char *name : {"etc/admin.cfg", "../x", "etc/serverkey.pem"}) {
    ASSERT_TRUE(client.Ask("reports", "pw", "GetKelvaneFile", std::string(name) + "\n"));
    EXPECT_EQ(client.Type(), CReporterProtocol::kNoData) << name;
  }
  ASSERT_TRUE(client.Ask("reports", "pw", "getlog", "NULL\n0\n"));
  EXPECT_EQ(client.Type(), CReporterProtocol::kBadCommand);
}

TEST_P(LogServer, OversizedRequestFrameClosesTheConnection) {
  CReporterTestClient client(GetParam());
  ASSERT_TRUE(client.Connect(m_port));
  // Varied bytes, so that the enciphered form is as large as the plain one.
  std::string big(70000, 'x');
  unsigned seed = 1;
  for (char &c : big) c = static_cast<char>('a' + ((seed = seed * 1103515245 + 12345) >> 16) % 26);
  EXPECT_FALSE(client.Ask("reports", "pw", "GetLog", big + "\n0\n"));
  CReporterTestClient next(GetParam());
  ASSERT_TRUE(next.Connect(m_port));
  ASSERT_TRUE(next.Ask("reports", "pw", "GetLog", "NULL\n0\n"));
  EXPECT_EQ(next.Type(), CReporterProtocol::kLogData);
}

TEST_P(LogServer, IdleSlowAndKeptConnectionsHoldNoWorker) {
  // The pool of the fixture again, with a second for a request and for the idle time
  // between requests, so that the deadlines pass within the test.
  m_pool.reset();
  m_pool = std::make_unique<CSocketThreadPool>(ReporterProtocolFunction, 2, m_port, "LogServer");
  m_pool->SetRequestRule(ReporterRequestLength, 1000, 1000);
  ASSERT_TRUE(m_pool->Start());
  // Five connections that send nothing, a request sent a byte every 100 ms, and two
  // clients that were answered once and keep their connections: more than the two
  // workers, and none of them holds one.
  klvtest::CIdleConnections idle(m_port, 5);
  ASSERT_EQ(idle.Count(), 5);
  CReporterProtocol framer;
  framer.SetCrypt(GetParam());
  const std::string request = "reports\npw\nGetLog\nNULL\n0\n";
  std::string frame;
  ASSERT_TRUE(framer.BuildFrame(request.data(), request.size(), frame));
  klvtest::CSlowSender slow(m_port, frame, 100);
  std::vector<std::unique_ptr<CReporterTestClient>> kept;
  for (int i = 0; i < 2; ++i) {
    kept.push_back(std::make_unique<CReporterTestClient>(GetParam()));
    ASSERT_TRUE(kept.back()->Connect(m_port));
    ASSERT_TRUE(kept.back()->Ask("reports", "pw", "GetMonitor", "a\nb\n"));
  }
  // Meanwhile both workers are idle, and fresh clients are answered, each within a deadline
  // of its own. (A request that finds both workers busy is refused, and the worker of the
  // request before may still be finishing when its client has the answer: each fresh one
  // comes once the workers are idle.)
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WaitForIdleWorkers(*m_pool)) << i;
    CReporterTestClient fresh(GetParam());
    ASSERT_TRUE(fresh.Connect(m_port));
    // The request by hand: the client's own read would wait up to 360 s.
    int fd = fresh.Socket().getSocket();
    ASSERT_TRUE(IcapSend(fd, frame));
    EXPECT_TRUE(
        ReadUntil(
            fd, [](const std::string &b) { return b.size() > 8; }, klvtest::kLoadedMachineMs)
            .size() > 8)
        << i;
  }
  // A kept connection asks again on the same connection, and again at once: its worker is
  // idle before its connection goes back to the gate.
  ASSERT_TRUE(WaitForIdleWorkers(*m_pool));
  ASSERT_TRUE(kept[0]->Ask("reports", "pw", "GetLog", "NULL\n0\n"));
  EXPECT_EQ(kept[0]->Type(), CReporterProtocol::kLogData);
  ASSERT_TRUE(kept[0]->Ask("reports", "pw", "GetLog", "NULL\n0\n"));
  EXPECT_EQ(kept[0]->Type(), CReporterProtocol::kLogData);
  // The slow sender is closed unanswered once its second is over; the idle connections
  // and the kept ones once their idle second is.
  EXPECT_TRUE(slow.CutShort(klvtest::kLoadedMachineMs));
  EXPECT_EQ(idle.ClosedUnanswered(klvtest::kLoadedMachineMs), 5);
  for (auto &client : kept)
    EXPECT_TRUE(PeerCloses(client->Socket().getSocket(), klvtest::kLoadedMachineMs));
}

TEST_P(LogServer, ARefusedLoginPausesItsOwnClientAndHoldsNoWorker) {
  // The daemon's pool: five workers, requests read by the daemon's rule.
  m_pool.reset();
  m_pool = std::make_unique<CSocketThreadPool>(ReporterProtocolFunction, 5, m_port, "LogServer");
  SetReporterRequests(*m_pool);
  ASSERT_TRUE(m_pool->Start());
  CReporterProtocol framer;
  framer.SetCrypt(GetParam());
  const std::string wrong = "reports\nguess\nGetMonitor\na\nb\n";
  const std::string right = "reports\npw\nGetLog\nNULL\n0\n";
  std::string guess, good;
  ASSERT_TRUE(framer.BuildFrame(wrong.data(), wrong.size(), guess));
  ASSERT_TRUE(framer.BuildFrame(right.data(), right.size(), good));

  // Five clients of another address send wrong passwords, as many as there are workers.
  // Their pause is long here: it lasts while the reports account asks.
  klv::updates::SetBadUserDelayMs(600000);
  std::vector<int> guessers;
  for (int i = 0; i < 5; ++i) {
    guessers.push_back(ConnectFrom("127.0.0.2", m_port));
    ASSERT_GE(guessers.back(), 0) << i;
    ASSERT_TRUE(IcapSend(guessers.back(), guess)) << i;
  }
  // All five are refused, and wait for their answers with every worker idle.
  int threads = 0, busy = -1;
  unsigned long rejected = 0, served = 0, failed = 0;
  EXPECT_TRUE(klvtest::WaitUntil([&] {
    m_pool->GetStat(threads, busy, rejected, served, failed);
    return failed == 5 && busy == 0;
  })) << "refused "
      << failed << ", busy workers " << busy;
  // Meanwhile the reports account asks for the monitor 50 times, each on a connection of
  // its own, and is answered every time.
  int answered = 0;
  for (int i = 0; i < 50; ++i) {
    CReporterTestClient client(GetParam());
    ASSERT_TRUE(client.Connect(m_port)) << i;
    if (client.Ask("reports", "pw", "GetMonitor", "a\nb\n") &&
        (client.Type() == CReporterProtocol::kNoData ||
         client.Type() == CReporterProtocol::kMonitorData))
      ++answered;
  }
  EXPECT_EQ(answered, 50);
  // None of the five has its answer yet.
  for (int fd : guessers) {
    EXPECT_EQ(ReadUntil(fd, WholeFrame, 0), "");
    close(fd);
  }

  // With a pause of 300 ms: the answer comes no sooner, and the connection stays open for
  // the next request.
  klv::updates::SetBadUserDelayMs(300);
  int fd = ConnectFrom("127.0.0.2", m_port);
  ASSERT_GE(fd, 0);
  auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(IcapSend(fd, guess));
  EXPECT_EQ(AnswerType(ReadUntil(fd, WholeFrame, klvtest::kLoadedMachineMs)),
            CReporterProtocol::kBadUser);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(300));
  ASSERT_TRUE(IcapSend(fd, good));
  EXPECT_EQ(AnswerType(ReadUntil(fd, WholeFrame, klvtest::kLoadedMachineMs)),
            CReporterProtocol::kLogData);
  close(fd);
}

TEST_P(LogServer, ARequestCutShortIsABadFrame) {
  CReporterProtocol framer;
  framer.SetCrypt(GetParam());
  const std::string request = "reports\npw\nGetLog\nNULL\n0\n";
  std::string frame;
  ASSERT_TRUE(framer.BuildFrame(request.data(), request.size(), frame));
  int fd = IcapConnect(m_port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(IcapSend(fd, frame.substr(0, frame.size() - 1)));
  shutdown(fd, SHUT_WR);
  bool closed = false;
  EXPECT_EQ(ReadUntil(
                fd, [](const std::string &) { return false; }, klvtest::kLoadedMachineMs, &closed),
            "");
  EXPECT_TRUE(closed);
  close(fd);
  int threads = 0, busy = 0;
  unsigned long rejected = 0, served = 0, failed = 0;
  klvtest::WaitUntil([&] {
    m_pool->GetStat(threads, busy, rejected, served, failed);
    return failed != 0;
  });
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(served, 0u);
}

INSTANTIATE_TEST_SUITE_P(PlainAndEnciphered, LogServer, ::testing::Bool());

TEST(ReporterRequestLength, AFrameIsWholeWithItsTrailer) {
  auto frame = [](uint32_t body, const std::string &rest) {
    std::string f = {'0', '\0', '0', '\0'};
    for (int shift = 24; shift >= 0; shift -= 8) f += static_cast<char>((body >> shift) & 0xFF);
    return f + rest;
  };
  struct Case {
    std::string bytes;
    long length;
  } cases[] = {
      {"0", 0},
      {std::string("0\0", 2), 0},
      {"1", -1},
      {std::string("0\0"
                   "1",
                   3),
       -1},
      {frame(3, ""), 0},
      {frame(3, "abc"), 0},
      {frame(3, std::string("abc\0\0\0", 6)), 0},
      {frame(3, std::string("abc\0\0\0\0", 7)), 15},
      {frame(3, std::string("abc\0\0\0\0next", 11)), 15},
      {frame(0, std::string(4, '\0')), 12},
      {frame(CReporterProtocol::kMaxRequestBody, ""), 0},
      {frame(CReporterProtocol::kMaxRequestBody + 1, ""), -1},
      {frame(0xFFFFFFFFu, ""), -1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ReporterRequestLength(c.bytes.data(), c.bytes.size()), c.length) << c.bytes.size();
}

}  // namespace
