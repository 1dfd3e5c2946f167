// The arrival gate over real loopback sockets, with a line protocol: a request is one
// line, and the server answers it with the line upper-cased. Idle, slow and cut-short
// clients against fresh requests, the cap on waiting connections, connections that come
// back for their next request, and the ways the gate's loop ends.
#include "foundation/net/ArrivalGate.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/IcapTestClient.h"
#include "tests/support/LocalPeer.h"
#include "tests/support/StallingClients.h"
#include "tests/support/WaitUntil.h"

namespace {

using klv::foundation::CArrivalGate;
using klv::foundation::IArrival;
using Clock = std::chrono::steady_clock;

// Bytes the line arrivals have read, all connections together.
std::atomic<int> g_bytesRead{0};

// A request is the bytes up to and including the first line feed. An answer may be left
// to go out after a pause, before the next line is read.
class CLineArrival : public IArrival {
 public:
  explicit CLineArrival(int ms) : m_deadline(Clock::now() + std::chrono::milliseconds(ms)) {}
  Step Advance(int fd) override {
    if (!m_later.empty()) {
      if (Clock::now() < m_laterAt) return kPause;
      if (send(fd, m_later.data(), m_later.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(m_later.size()))
        return kDrop;
      m_later.clear();
    }
    char piece[256];
    for (;;) {
      if (m_text.find('\n') != std::string::npos) return kArrived;
      ssize_t n = recv(fd, piece, sizeof piece, 0);
      if (n > 0) {
        m_text.append(piece, static_cast<size_t>(n));
        g_bytesRead += static_cast<int>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kWaitRead;
      return kDrop;
    }
  }
  Clock::time_point Deadline() const override { return m_later.empty() ? m_deadline : m_laterAt; }
  bool Begun() const override { return m_begun || !m_text.empty(); }
  // The first line, taken out; what follows it stays.
  std::string TakeLine() {
    size_t end = m_text.find('\n') + 1;
    std::string line = m_text.substr(0, end);
    m_text.erase(0, end);
    return line;
  }
  void Restart(int ms) {
    m_begun = true;
    m_deadline = Clock::now() + std::chrono::milliseconds(ms);
  }
  // The answer goes out pauseMs from now; the next line then has ms.
  void AnswerLater(const std::string &answer, int pauseMs, int ms) {
    m_later = answer;
    m_laterAt = Clock::now() + std::chrono::milliseconds(pauseMs);
    m_begun = true;
    m_deadline = m_laterAt + std::chrono::milliseconds(ms);
  }

 private:
  std::string m_text;
  bool m_begun = false;
  Clock::time_point m_deadline;
  std::string m_later;
  Clock::time_point m_laterAt;
};

// Answers each line on a thread of its own (a worker); with keep, the connection then goes
// back to the gate for its next line.
class CLineServer : public klv::foundation::IArrivalServer {
 public:
  explicit CLineServer(int ms, bool keep = false) : m_ms(ms), m_keep(keep) {}
  ~CLineServer() override { JoinWorkers(); }

  std::unique_ptr<IArrival> Begin(int, const sockaddr_in &peer) override {
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    return std::make_unique<CLineArrival>(m_ms);
  }
  bool HandOver(int fd, const sockaddr_in &peer, std::unique_ptr<IArrival> arrival) override {
    if (m_refuse) return false;
    std::unique_ptr<CLineArrival> line(static_cast<CLineArrival *>(arrival.release()));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_workers.emplace_back([this, fd, peer, line = std::move(line)]() mutable {
      std::string text = line->TakeLine();
      for (char &c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      ++m_served;
      if (m_keep && m_gate && m_pauseMs > 0) {
        line->AnswerLater(text, m_pauseMs, m_ms);
        m_gate->Resume(fd, peer, std::move(line));
        return;
      }
      IcapSend(fd, text);
      if (m_keep && m_gate) {
        line->Restart(m_ms);
        m_gate->Resume(fd, peer, std::move(line));
      } else {
        close(fd);
      }
    });
    return true;
  }
  bool Stopping() override { return m_stopping; }
  // The deadline of the requests that begin or wait again from now on.
  void SetMs(int ms) { m_ms = ms; }
  // With keep: each answer goes out after a pause of ms, spent at the gate.
  void SetPauseMs(int ms) { m_pauseMs = ms; }

  void JoinWorkers() {
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      workers.swap(m_workers);
    }
    for (std::thread &t : workers) t.join();
  }

  CArrivalGate *m_gate = nullptr;
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_refuse{false};
  std::atomic<int> m_served{0};

 private:
  std::atomic<int> m_ms;
  std::atomic<int> m_pauseMs{0};
  bool m_keep;
  std::mutex m_mutex;
  std::vector<std::thread> m_workers;
};

// A listening socket on a free loopback port and the gate's loop on a thread.
class CGateRun {
 public:
  CGateRun(CLineServer &server, int maxWaiting = CArrivalGate::kDefaultMaxWaiting)
      : m_server(server), m_gate(server, maxWaiting) {
    server.m_gate = &m_gate;
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    port = FreeLoopbackPort();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
         listen(m_listen, 64) == 0;
    if (ok) m_thread = std::thread([this] { m_ran = m_gate.Run(m_listen); });
  }
  ~CGateRun() {
    // Workers first: a kept connection goes back to a gate that still exists.
    m_server.JoinWorkers();
    m_gate.Stop();
    if (m_thread.joinable()) m_thread.join();
    close(m_listen);
  }
  // Waits (bounded) for the loop to end by itself.
  bool Ended(int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!m_ran.load() && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return m_ran.load();
  }
  CArrivalGate &Gate() { return m_gate; }

  int port = 0;
  bool ok = false;

 private:
  CLineServer &m_server;
  CArrivalGate m_gate;
  int m_listen = -1;
  std::atomic<bool> m_ran{false};
  std::thread m_thread;
};

// One line on a fresh connection, read until the server closes (at most ms).
std::string Ask(int port, const std::string &line, int ms = klvtest::kLoadedMachineMs) {
  int fd = IcapConnect(port);
  if (fd < 0) return "<no connection>";
  IcapSend(fd, line);
  std::string answer = ReadUntil(
      fd, [](const std::string &) { return false; }, ms);
  close(fd);
  return answer;
}

TEST(ArrivalGate, IdleAndSlowClientsWaitAtTheGateAndAWholeRequestGoesThrough) {
  CLineServer server(1000);
  CGateRun run(server);
  ASSERT_TRUE(run.ok);
  klvtest::CIdleConnections idle(run.port, 50);
  ASSERT_EQ(idle.Count(), 50);
  klvtest::CSlowSender slow(run.port, std::string(100, 'x') + "\n", 100);
  // Meanwhile a fresh request is answered.
  EXPECT_EQ(Ask(run.port, "hello\n"), "HELLO\n");
  // A request that comes in pieces is whole only with its last piece.
  int fd = IcapConnect(run.port);
  IcapSend(fd, "in ");
  IcapSend(fd, "pieces\nafter");
  EXPECT_EQ(ReadUntil(
                fd, [](const std::string &) { return false; }, klvtest::kLoadedMachineMs),
            "IN PIECES\n");
  close(fd);
  // The slow sender and the idle ones are closed unanswered at their deadline.
  EXPECT_TRUE(slow.CutShort(klvtest::kLoadedMachineMs));
  EXPECT_EQ(idle.ClosedUnanswered(klvtest::kLoadedMachineMs), 50);
  EXPECT_EQ(run.Gate().Waiting(), 0);
  server.JoinWorkers();
  EXPECT_EQ(server.m_served.load(), 2);
}

// The index of the first of fds that the server closes within ms; -1 when none does.
int FirstClosed(const std::vector<int> &fds, int ms) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    std::vector<pollfd> polls;
    for (int fd : fds) polls.push_back({fd, POLLIN, 0});
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    if (poll(polls.data(), polls.size(), left > 0 ? left : 0) <= 0) continue;
    for (size_t i = 0; i < polls.size(); ++i) {
      char c;
      if (polls[i].revents && recv(fds[i], &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
        return static_cast<int>(i);
    }
  }
  return -1;
}

TEST(ArrivalGate, BeyondTheCapAConnectionThatHasSentNothingGoesFirst) {
  // Two connections wait (in this order: the first has the first deadline), each having
  // sent nothing or the start of a line; then one that sends nothing comes. Of those that
  // have sent nothing, the newcomer included, the one with the first deadline goes; a
  // client that has begun its request outlasts them all.
  struct Case {
    bool begun[2];
    int pushedOut;  // 0 and 1 the waiting ones, 2 the newcomer
  } cases[] = {
      {{false, false}, 0},
      {{true, false}, 1},
      {{false, true}, 0},
      {{true, true}, 2},
  };
  for (const Case &c : cases) {
    std::string name =
        std::string(c.begun[0] ? "begun" : "silent") + "," + (c.begun[1] ? "begun" : "silent");
    CLineServer server(60000);
    CGateRun run(server, 2);
    ASSERT_TRUE(run.ok);
    std::vector<int> fds;
    for (int i = 0; i < 2; ++i) {
      int read = g_bytesRead;
      fds.push_back(IcapConnect(run.port));
      ASSERT_GE(fds.back(), 0) << name;
      // Each waits before the next comes, having sent what it sends.
      ASSERT_TRUE(klvtest::WaitUntil([&run, i] { return run.Gate().Waiting() == i + 1; },
                                     klvtest::kLoadedMachineMs, 5))
          << name;
      if (c.begun[i]) {
        IcapSend(fds.back(), "par");
        ASSERT_TRUE(klvtest::WaitUntil([read] { return g_bytesRead == read + 3; },
                                       klvtest::kLoadedMachineMs, 5))
            << name;
      }
    }
    fds.push_back(IcapConnect(run.port));
    ASSERT_GE(fds.back(), 0) << name;
    EXPECT_EQ(FirstClosed(fds, klvtest::kLoadedMachineMs), c.pushedOut) << name;
    // Those that have begun are still there, and are answered when their line ends.
    for (int i = 0; i < 2; ++i) {
      if (!c.begun[i]) continue;
      IcapSend(fds[i], "t\n");
      EXPECT_EQ(ReadUntil(
                    fds[i], [](const std::string &) { return false; }, klvtest::kLoadedMachineMs),
                "PART\n")
          << name << " " << i;
    }
    for (int fd : fds) close(fd);
  }
}

TEST(ArrivalGate, APausedConnectionIsNeitherReadNorWrittenUntilItsPauseEnds) {
  CLineServer server(klvtest::kLoadedMachineMs, true);
  server.SetPauseMs(300);
  CGateRun run(server);
  ASSERT_TRUE(run.ok);
  int fd = IcapConnect(run.port);
  ASSERT_GE(fd, 0);
  auto sent = Clock::now();
  IcapSend(fd, "one\n");
  // The second line comes during the first answer's pause: it is read after that answer.
  ASSERT_TRUE(
      klvtest::WaitUntil([&server] { return server.m_served == 1; }, klvtest::kLoadedMachineMs, 5));
  IcapSend(fd, "two\n");
  EXPECT_EQ(ReadUntil(
                fd, [](const std::string &b) { return b.size() >= 4; }, klvtest::kLoadedMachineMs),
            "ONE\n");
  EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(300));
  EXPECT_EQ(ReadUntil(
                fd, [](const std::string &b) { return b.size() >= 4; }, klvtest::kLoadedMachineMs),
            "TWO\n");
  // A client that goes during its pause is closed once the pause is over; other clients
  // are served as ever.
  IcapSend(fd, "three\n");
  ASSERT_TRUE(
      klvtest::WaitUntil([&server] { return server.m_served == 3; }, klvtest::kLoadedMachineMs, 5));
  close(fd);
  server.SetPauseMs(0);
  int other = IcapConnect(run.port);
  ASSERT_GE(other, 0);
  IcapSend(other, "other\n");
  EXPECT_EQ(
      ReadUntil(
          other, [](const std::string &b) { return b.size() >= 6; }, klvtest::kLoadedMachineMs),
      "OTHER\n");
  close(other);
  EXPECT_TRUE(klvtest::WaitUntil([&run] { return run.Gate().Waiting() == 0; },
                                 klvtest::kLoadedMachineMs, 5));
}

TEST(ArrivalGate, AKeptConnectionWaitsAtTheGateForItsNextRequest) {
  // The requests have all the time a loaded machine needs; the last wait has a second.
  CLineServer server(klvtest::kLoadedMachineMs, true);
  CGateRun run(server);
  ASSERT_TRUE(run.ok);
  int fd = IcapConnect(run.port);
  ASSERT_GE(fd, 0);
  auto line = [](const std::string &b) { return b.find('\n') != std::string::npos; };
  // Two requests in one write: the second, already read, is answered after the first.
  IcapSend(fd, "one\ntwo\n");
  EXPECT_EQ(ReadUntil(
                fd, [](const std::string &b) { return b.size() >= 8; }, klvtest::kLoadedMachineMs),
            "ONE\nTWO\n");
  ASSERT_TRUE(klvtest::WaitUntil([&run] { return run.Gate().Waiting() == 1; },
                                 klvtest::kLoadedMachineMs, 5));
  server.SetMs(1000);
  IcapSend(fd, "three\n");
  EXPECT_EQ(ReadUntil(fd, line, klvtest::kLoadedMachineMs), "THREE\n");
  // Idle after an answer: closed at the deadline like a new connection.
  EXPECT_TRUE(PeerCloses(fd));
  close(fd);
  server.JoinWorkers();
  EXPECT_EQ(server.m_served.load(), 3);
}

TEST(ArrivalGate, ARefusedHandOverClosesTheConnection) {
  CLineServer server(10000);
  server.m_refuse = true;
  CGateRun run(server);
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(Ask(run.port, "no worker\n"), "");
  EXPECT_EQ(server.m_served.load(), 0);
}

TEST(ArrivalGate, TheLoopEndsOnStopOnTheServersWordAndWithItsListener) {
  {
    // Stopping, seen at the next wake-up: the connection that wakes the gate is not served.
    CLineServer server(10000);
    CGateRun run(server);
    ASSERT_TRUE(run.ok);
    klvtest::CIdleConnections idle(run.port, 3);
    ASSERT_TRUE(klvtest::WaitUntil([&run] { return run.Gate().Waiting() == 3; },
                                   klvtest::kLoadedMachineMs, 5));
    server.m_stopping = true;
    EXPECT_EQ(Ask(run.port, "late\n", 200), "");
    EXPECT_TRUE(run.Ended(klvtest::kLoadedMachineMs));
    EXPECT_EQ(idle.ClosedUnanswered(klvtest::kLoadedMachineMs), 3)
        << "waiting connections go with the loop";
  }
  {
    // Stop from another thread, with nothing to wake the gate but itself.
    CLineServer server(10000);
    CGateRun run(server);
    ASSERT_TRUE(run.ok);
    run.Gate().Stop();
    EXPECT_TRUE(run.Ended(klvtest::kLoadedMachineMs));
    // A connection given back afterwards is closed at once.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    run.Gate().Resume(pair[0], sockaddr_in{}, std::make_unique<CLineArrival>(10000));
    EXPECT_TRUE(PeerCloses(pair[1]));
    close(pair[1]);
  }
}

}  // namespace
