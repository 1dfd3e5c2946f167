/*
 * Tests the listening pool. CSocketThreadPool binds a loopback port, accepts connections on its
 * own thread, and hands each one to a worker that runs the given handler with a ThreadCon. It
 * counts served, failed and rejected connections, which GetStat reads. The handlers here report
 * through the file's atomics: BlockingHandler holds its worker until g_release or the pool's end
 * flag, and NumberHandler answers with the last digit of its worker number. Each test takes a free
 * port in SetUp.
 */
#include "web/server/SocketThreadPool.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/net/SocketPoolGate.h"
#include "foundation/system/ProgramSettings.h"
#include "foundation/system/SysLog.h"
#include "tests/support/LocalPeer.h"

namespace {

std::atomic<int> g_release{0};      // handlers of the blocking kind wait for this
std::atomic<int> g_running{0};      // handlers currently inside
std::atomic<int> g_lastNumber{-1};  // number of the worker that ran last

int BlockingHandler(ThreadCon *con) {
  ++g_running;
  // 6000 steps of 5 ms hold the worker for at most 30 s.
  for (int i = 0; i < 6000 && !g_release.load() && !con->end.load(); ++i) usleep(5000);
  con->socket.Write("done", 4, 5);
  ++con->served;
  --g_running;
  return 0;
}

int NumberHandler(ThreadCon *con) {
  g_lastNumber = con->number;
  // Only the last digit is sent, so the answer is one byte.
  char n = static_cast<char>('0' + con->number % 10);
  con->socket.Write(&n, 1, 5);
  ++con->served;
  return 0;
}

int ThrowingHandler(ThreadCon *con) {
  ++con->failed;
  // Throws a pointer, the same form the client code catches and deletes.
  throw new CBlockingSocketException("Unable to receive data through socket.");
}

class SocketThreadPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ulBindIpLocal = INADDR_LOOPBACK;  // never listen beyond loopback in tests
    g_release = 0;
    g_running = 0;
    port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
  }
  void TearDown() override { g_ulBindIpLocal = 0; }

  // A connected client socket; null when the connection fails.
  std::unique_ptr<CBlockingSocket> Connect() {
    std::unique_ptr<CBlockingSocket> s(new CBlockingSocket);
    try {
      s->Create(0);
      CSockAddr to(INADDR_LOOPBACK, static_cast<unsigned short>(port));
      s->Connect(to, 5);
    } catch (CBlockingSocketException *e) {
      delete e;
      return nullptr;
    }
    return s;
  }

  // The whole answer of the pool on this connection ("" when it closed without one).
  static std::string ReadAll(CBlockingSocket &s) {
    std::string out;
    char buf[64];
    try {
      // At most 100 reads of 64 bytes with a 10-unit timeout; a zero or negative count means the
      // peer closed.
      for (int i = 0; i < 100; ++i) {
        int n = s.Read(buf, sizeof(buf), 10);
        if (n <= 0) break;
        out.append(buf, n);
      }
    } catch (CBlockingSocketException *e) {
      out += std::string("<") + e->GetMessage() + ">";
      delete e;
    }
    return out;
  }

  // Polls cond for up to 30 s: generous, since the 32-bit run is emulated and may share the
  // machine with other builds.
  static bool WaitUntil(const std::function<bool()> &cond) {
    for (int i = 0; i < 6000; ++i) {
      if (cond()) return true;
      usleep(5000);
    }
    return false;
  }

  int port = 0;
};

}  // namespace

TEST_F(SocketThreadPoolTest, SizeIsClampedToItsRange) {
  struct Case {
    int size, threads;
  } cases[] = {{0, 5}, {1001, 5}, {1, 1}, {3, 3}};
  for (const auto &c : cases) {
    CSocketThreadPool pool(NumberHandler, c.size, port, "T");
    ASSERT_TRUE(pool.Start()) << c.size;
    int threads, busy;
    unsigned long rejected, served, failed;
    pool.GetStat(threads, busy, rejected, served, failed);
    EXPECT_EQ(threads, c.threads) << c.size;
  }
}

TEST_F(SocketThreadPoolTest, ServesConnectionsRoundRobinStartingAtTheSecondWorker) {
  CSocketThreadPool pool(NumberHandler, 3, port, "RR");
  ASSERT_TRUE(pool.Start());
  std::vector<int> numbers;
  for (int i = 0; i < 4; ++i) {
    auto c = Connect();
    ASSERT_TRUE(c);
    std::string answer = ReadAll(*c);
    ASSERT_EQ(answer.size(), 1u) << answer;
    numbers.push_back(answer[0] - '0');
  }
  // Worker numbers follow their indexes (first index = numbers[2]).
  int base = numbers[2];
  // With 3 workers the answers run base+1, base+2, base, then wrap to base+1.
  EXPECT_EQ(numbers[0], base + 1);
  EXPECT_EQ(numbers[1], base + 2);
  EXPECT_EQ(numbers[3], base + 1);
  int threads, busy;
  unsigned long rejected, served, failed;
  pool.GetStat(threads, busy, rejected, served, failed);
  EXPECT_EQ(served, 4u);
  EXPECT_EQ(rejected, 0u);
}

TEST_F(SocketThreadPoolTest, AConnectionFindingEveryWorkerBusyIsLoggedClosedAndCounted) {
  // Log lines go to stderr so CaptureStderr can read them.
  setenv("KELVANE_LOG_STDERR", "1", 1);
  KlvOpenLog("pooltest");
  CSocketThreadPool pool(BlockingHandler, 2, port, "LogServer");
  ASSERT_TRUE(pool.Start());
  auto a = Connect(), b = Connect();
  ASSERT_TRUE(a && b);
  // Both workers must be inside the handler before the third connection, or it would find a free
  // worker.
  ASSERT_TRUE(WaitUntil([] { return g_running.load() == 2; }));

  testing::internal::CaptureStderr();
  auto third = Connect();
  ASSERT_TRUE(third);
  sockaddr_in local;
  socklen_t len = sizeof(local);
  // The client's own port, which the pool's log line names.
  getsockname(third->getSocket(), reinterpret_cast<sockaddr *>(&local), &len);
  EXPECT_EQ(ReadAll(*third), "");  // closed unanswered
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("CSocketThreadPool::Run() Cannot find free socket thread LogServer request "
                     "from port " +
                     std::to_string(ntohs(local.sin_port)) + " not processed."),
            std::string::npos)
      << log;

  int threads, busy;
  unsigned long rejected, served, failed;
  pool.GetStat(threads, busy, rejected, served, failed);
  EXPECT_EQ(threads, 2);
  EXPECT_EQ(busy, 2);
  // The third connection is the one rejection.
  EXPECT_EQ(rejected, 1u);

  g_release = 1;
  EXPECT_EQ(ReadAll(*a), "done");
  EXPECT_EQ(ReadAll(*b), "done");
  // Busy drops only after each worker finishes, a moment after the client reads "done".
  ASSERT_TRUE(WaitUntil([&] {
    pool.GetStat(threads, busy, rejected, served, failed);
    return busy == 0;
  }));
  EXPECT_EQ(served, 2u);
  unsetenv("KELVANE_LOG_STDERR");
}

TEST_F(SocketThreadPoolTest, AHandlerThatThrowsLeavesTheWorkerIdleAndTheConnectionClosed) {
  // A null pool name is accepted.
  CSocketThreadPool pool(ThrowingHandler, 1, port, nullptr);
  ASSERT_TRUE(pool.Start());
  int threads, busy;
  unsigned long rejected, served, failed;
  for (unsigned long i = 1; i <= 2; ++i) {
    auto c = Connect();
    ASSERT_TRUE(c);
    EXPECT_EQ(ReadAll(*c), "");
    // The client sees the close a moment before the worker is marked idle again.
    ASSERT_TRUE(WaitUntil([&] {
      pool.GetStat(threads, busy, rejected, served, failed);
      // failed climbs to 1, then 2, so the worker that threw serves the next connection too.
      return busy == 0 && failed == i;
    }));
  }
  EXPECT_EQ(rejected, 0u);
}

TEST_F(SocketThreadPoolTest, StartGivesUpOnABusyPortAfterFiveLogLines) {
  CBlockingSocket holder;
  holder.Create(1);
  CSockAddr at(INADDR_LOOPBACK, static_cast<unsigned short>(port));
  // The holder takes the port first, so every start attempt finds it busy.
  holder.Bind(at);
  holder.Listen();

  setenv("KELVANE_LOG_STDERR", "1", 1);
  KlvOpenLog("pooltest");
  CSocketThreadPool pool(NumberHandler, 1, port, "Busy");
  // A short retry sleep keeps the five attempts quick.
  pool.SetStartRetrySleep(1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(pool.Start());
  std::string log = testing::internal::GetCapturedStderr();
  unsetenv("KELVANE_LOG_STDERR");
  size_t lines = 0;
  for (size_t at = 0;
       (at = log.find("Unable to start Socket Thread Pool: port busy, waiting up to 5 minutes.",
                      at)) != std::string::npos;
       ++at)
    ++lines;
  // One log line per attempt, five in all, before Start gives up.
  EXPECT_EQ(lines, 5u);
  int threads, busy;
  unsigned long rejected, served, failed;
  pool.GetStat(threads, busy, rejected, served, failed);
  // A failed start leaves no workers.
  EXPECT_EQ(threads, 0);
}

TEST_F(SocketThreadPoolTest, DestroyingARunningPoolWakesItsBlockedAcceptThread) {
  for (int round = 0; round < 3; ++round) {
    std::unique_ptr<CSocketThreadPool> pool(
        new CSocketThreadPool(NumberHandler, 2, port, "Shutdown"));
    ASSERT_TRUE(pool->Start());
    EXPECT_FALSE(pool->HasFinished());
    pool.reset();  // accept thread is blocked in accept(); must not be left running
    auto c = Connect();
    // The port no longer accepts connections once the pool is destroyed.
    EXPECT_FALSE(c) << "the port is still listening after the pool went";
  }
}

TEST_F(SocketThreadPoolTest, DestroyingAPoolWaitsForARunningHandler) {
  auto pool = std::make_unique<CSocketThreadPool>(BlockingHandler, 1, port, "Busy");
  ASSERT_TRUE(pool->Start());
  auto c = Connect();
  ASSERT_TRUE(c);
  ASSERT_TRUE(WaitUntil([] { return g_running.load() == 1; }));
  // The wait returns false while the worker is still inside its handler.
  EXPECT_FALSE(pool->WaitThreadsToEnd(60));  // the worker is inside its handler
  pool.reset();                              // the handler sees end and returns; then the pool goes
  // Destruction returned only after the handler left, and the client still got its answer.
  EXPECT_EQ(g_running.load(), 0);
  EXPECT_EQ(ReadAll(*c), "done");
}

TEST_F(SocketThreadPoolTest, SetEndStopsAcceptingAndTheWorkersFinish) {
  CSocketThreadPool pool(NumberHandler, 2, port, "End");
  ASSERT_TRUE(pool.Start());
  pool.SetEnd();
  EXPECT_TRUE(WaitUntil([&] { return pool.HasFinished(); }));
  // After SetEnd the accept loop finishes and the workers end within the wait.
  EXPECT_TRUE(pool.WaitThreadsToEnd(5000));
  EXPECT_FALSE(Connect());
}

// Counts what the pool reports, as the daemon's content-download gate does.
class CountingGate : public klv::foundation::ISocketPoolGate {
 public:
  void SetThreadsNumber(int count) override { total = count; }
  void IncreasesThread() override { ++busy; }
  void DecrementarThread() override { --busy; }
  std::atomic<int> total{0}, busy{0};
};

TEST_F(SocketThreadPoolTest, GateFollowsTheBusyWorkers) {
  CountingGate gate;
  klv::foundation::SetSocketPoolGate(&gate);
  {
    CSocketThreadPool pool(BlockingHandler, 2, port, "Gate");
    ASSERT_TRUE(pool.Start());
    // Start reports the worker count to the registered gate.
    EXPECT_EQ(gate.total.load(), 2);
    auto c = Connect();
    ASSERT_TRUE(c);
    ASSERT_TRUE(WaitUntil([] { return g_running.load() == 1; }));
    // The gate's busy count rises as a worker takes a connection and falls when it finishes.
    EXPECT_EQ(gate.busy.load(), 1);
    g_release = 1;
    EXPECT_EQ(ReadAll(*c), "done");
    EXPECT_TRUE(WaitUntil([&] { return gate.busy.load() == 0; }));
  }
  // Unregistered before the next pool, so later pools do not report to this gate.
  klv::foundation::SetSocketPoolGate(nullptr);
  // Without a registered gate the pool reports to one that does nothing.
  CSocketThreadPool pool(NumberHandler, 1, port, "NoGate");
  ASSERT_TRUE(pool.Start());
  // The unregistered gate keeps its old total of 2.
  EXPECT_EQ(gate.total.load(), 2);
}
