#include "service/server/WorkerPool.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/sync/ThreadNumber.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/WaitUntil.h"

namespace {

using klv::service::CWorkerPool;
using klv::service::IPoolConnections;
using klv::service::Served;
using klvtest::WaitUntil;

// One test connection: the pool watches fd; the test speaks on peer.
struct Conn {
  int fd = -1;
  int peer = -1;
  std::atomic<int> inside{0};      // workers serving it right now
  std::atomic<int> mostInside{0};  // the most that ever did at once
  std::atomic<int> bytes{0};       // bytes its messages carried
  std::atomic<bool> released{false};
  std::atomic<bool> releasedWhileServed{false};
};

// Serves a message by reading at most readBytes, then holds its worker while hold says
// so; the end of the stream ends the connection. A read that got all it asked for may
// have left bytes behind.
class CTestConnections : public IPoolConnections {
 public:
  Served Serve(void *job) override {
    Conn *c = static_cast<Conn *>(job);
    int now = ++c->inside;
    for (int most = c->mostInside.load(); now > most;)
      c->mostInside.compare_exchange_weak(most, now);
    {
      std::lock_guard<std::mutex> lock(mutex);
      threads.insert(pthread_self());
    }
    if (decide) OwnThreadNumber();
    char buf[256];
    ssize_t n = recv(c->fd, buf, static_cast<size_t>(readBytes), MSG_DONTWAIT);
    if (echo && n > 0) send(c->fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
    while (hold.load() && (!holdOnly.load() || holdOnly.load() == c)) usleep(1000);
    if (n > 0) {
      c->bytes += static_cast<int>(n);
      messages++;
    }
    --c->inside;
    if (n == 0) return Served::kOver;
    return n == readBytes ? Served::kAgain : Served::kWait;
  }
  void Release(void *job) override {
    Conn *c = static_cast<Conn *>(job);
    if (c->inside.load() > 0) c->releasedWhileServed = true;
    close(c->fd);
    c->released = true;
    released++;
  }
  int IdleWaitMs() override { return waitMs.load(); }

  std::atomic<bool> hold{false};
  std::atomic<Conn *> holdOnly{nullptr};  // set: only this connection's messages are held
  bool echo = false;                      // each message is answered with its own bytes
  bool decide = false;                    // each message takes a thread number, as a decision does
  std::atomic<int> waitMs{300000};
  int readBytes = 256;
  std::atomic<int> messages{0};
  std::atomic<int> released{0};
  std::mutex mutex;
  std::set<pthread_t> threads;
};

// A connection handed to the pool on its reserved slot.
std::unique_ptr<Conn> HandOver(CWorkerPool &pool) {
  auto c = std::make_unique<Conn>();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0) return nullptr;
  c->fd = sv[0];
  c->peer = sv[1];
  pool.Dispatch(c->fd, c.get());
  return c;
}

void Say(const Conn &c, const char *text = "m") {
  ASSERT_GT(send(c.peer, text, strlen(text), MSG_NOSIGNAL), 0);
}

// Asks one byte on an echoing connection: true when it came back within the bound of a
// loaded machine.
bool Ask(const Conn &c, char q) {
  char a = 0;
  pollfd p{c.peer, POLLIN, 0};
  return send(c.peer, &q, 1, MSG_NOSIGNAL) == 1 && poll(&p, 1, klvtest::kLoadedMachineMs) == 1 &&
         recv(c.peer, &a, 1, 0) == 1 && a == q;
}

// How many thread numbers no live thread holds: as many as new threads get.
int FreeThreadNumbers() {
  std::atomic<int> asked{0}, got{0};
  std::atomic<bool> done{false};
  std::vector<klvtest::CJoiningThread> askers;
  for (int i = 0; i < kThreadNumbers; i++)
    askers.emplace_back([&] {
      if (OwnThreadNumber() >= 0) ++got;
      ++asked;
      // Each keeps its number until every one has asked.
      WaitUntil([&] { return done.load(); }, klvtest::kLoadedMachineMs, 1);
    });
  WaitUntil([&] { return asked.load() == kThreadNumbers; }, klvtest::kLoadedMachineMs, 1);
  done = true;
  for (klvtest::CJoiningThread &t : askers) t.Join();
  return got.load();
}

void ClosePeers(std::vector<std::unique_ptr<Conn>> &conns) {
  for (auto &c : conns) {
    if (c->peer >= 0) close(c->peer);
    c->peer = -1;
  }
}

}  // namespace

TEST(WorkerPool, MessagesRunOnDistinctWorkersAndTheNextConnectionWaitsForAFreeOne) {
  CTestConnections owner;
  owner.hold = true;
  CWorkerPool pool;
  ASSERT_EQ(pool.Init(4, &owner), 0);
  EXPECT_EQ(pool.Size(), 4);
  EXPECT_EQ(pool.Created(), 4);
  std::vector<std::unique_ptr<Conn>> conns;
  for (int i = 0; i < 4; i++) {
    pool.WaitIdle();
    conns.push_back(HandOver(pool));
    ASSERT_TRUE(conns.back());
    Say(*conns.back());
  }
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(owner.mutex);
    return owner.threads.size() == 4;
  }));
  EXPECT_EQ(pool.Busy(), 4);
  // No fifth connection is taken until one of the four is over.
  EXPECT_FALSE(pool.TryWaitIdle());
  owner.hold = false;
  ClosePeers(conns);
  pool.WaitIdle();
  conns.push_back(HandOver(pool));
  Say(*conns.back());
  EXPECT_TRUE(WaitUntil([&] { return owner.messages.load() == 5; }));
  ClosePeers(conns);
  EXPECT_TRUE(WaitUntil([&] { return pool.Busy() == 0; }));
  EXPECT_EQ(owner.released.load(), 5);
  pool.StopAndJoin();
}

TEST(WorkerPool, AGivenBackReservationKeepsTheWorkerAvailable) {
  CTestConnections owner;
  CWorkerPool pool;
  ASSERT_EQ(pool.Init(1, &owner), 0);
  // A failed accept gives its reservation back; the one worker is still there to serve.
  pool.WaitIdle();
  pool.PostIdle();
  pool.WaitIdle();
  auto c = HandOver(pool);
  Say(*c);
  EXPECT_TRUE(WaitUntil([&] { return owner.messages.load() == 1; }));
  pool.StopAndJoin();
  EXPECT_TRUE(c->released.load());
  close(c->peer);
}

TEST(WorkerPool, ShutdownDropsIdleWorkersWithoutDestroyingWhatBusyOnesUse) {
  CTestConnections owner;
  owner.hold = true;
  CWorkerPool pool;
  ASSERT_EQ(pool.Init(3, &owner), 0);
  pool.WaitIdle();
  auto c = HandOver(pool);
  Say(*c);
  ASSERT_TRUE(WaitUntil([&] { return c->inside.load() == 1; }));
  pool.Shutdown();
  EXPECT_EQ(pool.Size(), 0);
  // The busy worker finishes its message on the pool's intact state.
  owner.hold = false;
  EXPECT_TRUE(WaitUntil([&] { return owner.messages.load() == 1; }));
  pool.StopAndJoin();
  close(c->peer);
}

// Bytes that arrive while a connection's message is served wait for that message to
// end: a connection is never served by two workers at once, and nothing it sends is lost.
TEST(WorkerPool, AConnectionIsServedByOneWorkerAtATime) {
  CTestConnections owner;
  owner.readBytes = 1;
  CWorkerPool pool;
  ASSERT_EQ(pool.Init(4, &owner), 0);
  pool.WaitIdle();
  auto c = HandOver(pool);
  for (int i = 0; i < 200; i++) {
    Say(*c, "x");
    if (i % 20 == 0) usleep(1000);
  }
  EXPECT_TRUE(WaitUntil([&] { return c->bytes.load() == 200; })) << c->bytes.load();
  EXPECT_EQ(c->mostInside.load(), 1);
  pool.StopAndJoin();
  close(c->peer);
}

// Proxies that ask again as soon as they are answered: the next message arrives while the
// connection is being put back into the set and is reported to another worker at once.
// Every message is answered (none waits for ever), on every connection.
TEST(WorkerPool, QuestionsAskedAsSoonAsAnsweredAreAllAnswered) {
  constexpr int kConnections = 6;
  constexpr int kRounds = 20000;
  CTestConnections owner;
  owner.echo = true;
  CWorkerPool pool;
  ASSERT_EQ(pool.Init(kConnections, &owner), 0);
  std::vector<std::unique_ptr<Conn>> conns;
  for (int i = 0; i < kConnections; i++) {
    pool.WaitIdle();
    conns.push_back(HandOver(pool));
  }
  std::atomic<int> unanswered{0};
  std::vector<std::thread> proxies;
  for (auto &c : conns) {
    proxies.emplace_back([&unanswered, conn = c.get()] {
      for (int i = 0; i < kRounds; i++) {
        char q = static_cast<char>('a' + i % 26), a = 0;
        if (send(conn->peer, &q, 1, MSG_NOSIGNAL) != 1) break;
        pollfd p{conn->peer, POLLIN, 0};
        if (poll(&p, 1, klvtest::kLoadedMachineMs) != 1 || recv(conn->peer, &a, 1, 0) != 1 ||
            a != q) {
          unanswered++;
          break;
        }
      }
    });
  }
  for (std::thread &t : proxies) t.join();
  EXPECT_EQ(unanswered.load(), 0);
  // A worker counts its message after it answered it.
  EXPECT_TRUE(WaitUntil([&] { return owner.messages.load() == kConnections * kRounds; }))
      << owner.messages.load();
  pool.StopAndJoin();
  for (auto &c : conns) close(c->peer);
}

// A message that takes long holds its worker only: the messages of the other connections
// that arrive meanwhile are served by the other worker, also when it was resting and the
// held one was the worker asleep in the set, and also after a quiet spell in which the
// time-out thread went to sleep (before the second connection came, or after).
TEST(WorkerPool, ALongMessageHoldsUpNoOtherConnection) {
  const struct { int beforeSecondMs, beforeLongMs; } kCases[] = {{0, 0}, {0, 300}, {300, 0}};
  for (const auto &pause : kCases) {
    SCOPED_TRACE(std::to_string(pause.beforeSecondMs) + " ms, " +
                 std::to_string(pause.beforeLongMs) + " ms");
    CTestConnections owner;
    owner.echo = true;
    CWorkerPool pool;
    ASSERT_EQ(pool.Init(2, &owner), 0);
    pool.WaitIdle();
    auto slow = HandOver(pool);
    usleep(static_cast<useconds_t>(pause.beforeSecondMs) * 1000);
    pool.WaitIdle();
    auto quick = HandOver(pool);
    usleep(static_cast<useconds_t>(pause.beforeLongMs) * 1000);
    owner.holdOnly = slow.get();
    owner.hold = true;
    Say(*slow);
    EXPECT_TRUE(WaitUntil([&] { return slow->inside.load() == 1; }));
    int answered = 0;
    for (int i = 0; i < 20; i++) {
      char q = 'q', a = 0;
      if (send(quick->peer, &q, 1, MSG_NOSIGNAL) != 1) break;
      pollfd p{quick->peer, POLLIN, 0};
      if (poll(&p, 1, klvtest::kLoadedMachineMs) == 1 && recv(quick->peer, &a, 1, 0) == 1 && a == q)
        answered++;
    }
    EXPECT_EQ(answered, 20);
    EXPECT_EQ(slow->inside.load(), 1);
    owner.hold = false;
    pool.StopAndJoin();
    close(slow->peer);
    close(quick->peer);
  }
}

// Between two messages a connection holds no worker, and one that stays silent past the
// wait is closed and frees its slot; a message served for longer than the wait is not
// cut short by it.
TEST(WorkerPool, SilentConnectionsAreClosedAfterTheWaitAndFreeTheirSlot) {
  CTestConnections owner;
  owner.waitMs = 300;
  CWorkerPool pool;
  ASSERT_EQ(pool.Init(2, &owner), 0);
  pool.WaitIdle();
  auto busy = HandOver(pool);
  owner.hold = true;
  Say(*busy);
  ASSERT_TRUE(WaitUntil([&] { return busy->inside.load() == 1; }));
  pool.WaitIdle();
  auto silent = HandOver(pool);
  EXPECT_TRUE(WaitUntil([&] { return silent->released.load(); }));
  // Its slot is free again, while the other's message is still being served.
  pool.WaitIdle();
  pool.PostIdle();
  EXPECT_EQ(busy->inside.load(), 1);
  owner.hold = false;
  EXPECT_TRUE(WaitUntil([&] { return owner.messages.load() == 1; }));
  EXPECT_FALSE(busy->releasedWhileServed.load());
  pool.StopAndJoin();
  EXPECT_EQ(owner.released.load(), 2);
  close(busy->peer);
  close(silent->peer);
}

// A wait shortened while connections are silent bounds them from then on, also when the
// time-out thread sleeps until a deadline of the former wait.
TEST(WorkerPool, AShortenedWaitClosesConnectionsAlreadySilent) {
  CTestConnections owner;
  CWorkerPool pool;
  ASSERT_EQ(pool.Init(1, &owner), 0);
  pool.WaitIdle();
  auto silent = HandOver(pool);
  // Long enough for the time-out thread to go to sleep until the former wait's deadline.
  usleep(300000);
  owner.waitMs = 200;
  pool.WaitChanged();
  EXPECT_TRUE(WaitUntil([&] { return silent->released.load(); }));
  pool.StopAndJoin();
  close(silent->peer);
}

// A lone connection answered again and again, then a second one: both keep being
// answered in turn, one worker at a time each, and a wait shortened later closes them.
TEST(WorkerPool, ALoneConnectionGivesWayToAnotherAndIsClosedWhenSilent) {
  CTestConnections owner;
  owner.echo = true;
  CWorkerPool pool;
  ASSERT_EQ(pool.Init(2, &owner), 0);
  pool.WaitIdle();
  auto first = HandOver(pool);
  EXPECT_TRUE(Ask(*first, 'a'));
  pool.WaitIdle();
  auto second = HandOver(pool);
  int answered = 0;
  for (int i = 0; i < 200; i++) {
    if (Ask(*second, 'b')) answered++;
    if (i % 3 == 0 && Ask(*first, 'c')) answered++;
  }
  EXPECT_EQ(answered, 200 + 67);
  EXPECT_EQ(first->mostInside.load(), 1);
  EXPECT_EQ(second->mostInside.load(), 1);
  owner.waitMs = 200;
  pool.WaitChanged();
  EXPECT_TRUE(WaitUntil([&] { return first->released.load() && second->released.load(); }));
  EXPECT_TRUE(WaitUntil([&] { return pool.Busy() == 0; }));
  pool.StopAndJoin();
  EXPECT_EQ(owner.released.load(), 2);
  close(first->peer);
  close(second->peer);
}

// As connections come and go, the workers that wait in the set follow their number:
// several connections asking at once, then one left alone, then new ones that come while
// the lone one's message holds its worker. Every question is answered, each connection
// by one worker at a time.
TEST(WorkerPool, ConnectionsThatComeAndGoAreAllAnswered) {
  constexpr int kWorkers = 4;
  CTestConnections owner;
  owner.echo = true;
  CWorkerPool pool;
  ASSERT_EQ(pool.Init(kWorkers, &owner), 0);
  auto askAll = [](std::vector<Conn *> conns, int rounds) {
    std::atomic<int> answered{0};
    std::vector<std::thread> proxies;
    for (Conn *c : conns)
      proxies.emplace_back([&answered, c, rounds] {
        for (int i = 0; i < rounds && Ask(*c, static_cast<char>('a' + i % 26)); i++) answered++;
      });
    for (std::thread &t : proxies) t.join();
    return answered.load();
  };
  std::vector<std::unique_ptr<Conn>> conns;
  for (int i = 0; i < kWorkers; i++) {
    pool.WaitIdle();
    conns.push_back(HandOver(pool));
  }
  EXPECT_EQ(askAll({conns[0].get(), conns[1].get(), conns[2].get(), conns[3].get()}, 300), 4 * 300);
  std::unique_ptr<Conn> lone = std::move(conns[0]);
  conns.erase(conns.begin());
  ClosePeers(conns);
  EXPECT_TRUE(WaitUntil([&] { return owner.released.load() == kWorkers - 1; }));
  EXPECT_EQ(askAll({lone.get()}, 300), 300);
  std::vector<std::unique_ptr<Conn>> later;
  for (int i = 0; i < kWorkers - 1; i++) {
    pool.WaitIdle();
    later.push_back(HandOver(pool));
  }
  owner.holdOnly = lone.get();
  owner.hold = true;
  Say(*lone);
  ASSERT_TRUE(WaitUntil([&] { return lone->inside.load() == 1; }));
  EXPECT_EQ(askAll({later[0].get(), later[1].get(), later[2].get()}, 300), 3 * 300);
  owner.hold = false;
  EXPECT_TRUE(WaitUntil([&] { return lone->bytes.load() == 2 * 300 + 1; })) << lone->bytes.load();
  for (const auto *group : {&conns, &later})
    for (const auto &c : *group) EXPECT_EQ(c->mostInside.load(), 1);
  EXPECT_EQ(lone->mostInside.load(), 1);
  pool.StopAndJoin();
  ClosePeers(later);
  close(lone->peer);
}

// Connections that live for one question each (open, ask, close), from several clients
// at once, each handed over with its question already there: a worker is often told of
// it while the accept thread still adds the socket, and the accept thread then asks the
// set again. That last use of the descriptor and the close by the worker that served and
// ended the connection are ordered (ThreadSanitizer checks it); every question is
// answered and every connection released.
TEST(WorkerPool, ShortLivedConnectionsAreAnsweredAndReleased) {
  constexpr int kWorkers = 4;
  constexpr int kClients = 4;
  constexpr int kConnections = 3000;
  constexpr long long kBoundMs = 10000;
  CTestConnections owner;
  owner.echo = true;
  CWorkerPool pool;
  ASSERT_EQ(pool.Init(kWorkers, &owner), 0);
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Conn *> handed;  // guarded by mutex
  bool done = false;          // guarded by mutex
  std::atomic<int> answered{0};
  std::vector<klvtest::CJoiningThread> clients;
  for (int i = 0; i < kClients; i++)
    clients.emplace_back([&] {
      for (;;) {
        Conn *c = nullptr;
        {
          std::unique_lock<std::mutex> lock(mutex);
          ready.wait(lock, [&] { return done || !handed.empty(); });
          if (handed.empty()) return;
          c = handed.front();
          handed.pop_front();
        }
        char a = 0;
        pollfd p{c->peer, POLLIN, 0};
        if (poll(&p, 1, klvtest::kLoadedMachineMs) == 1 && recv(c->peer, &a, 1, 0) == 1 && a == 'q')
          answered++;
        close(c->peer);
      }
    });
  std::vector<std::unique_ptr<Conn>> conns;
  conns.reserve(kConnections);
  const long long deadline = klvtest::SteadyMs() + kBoundMs;
  while (static_cast<int>(conns.size()) < kConnections && klvtest::SteadyMs() < deadline) {
    pool.WaitIdle();
    auto c = std::make_unique<Conn>();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv), 0);
    c->fd = sv[0];
    c->peer = sv[1];
    ASSERT_EQ(send(c->peer, "q", 1, MSG_NOSIGNAL), 1);
    pool.Dispatch(c->fd, c.get());
    {
      std::lock_guard<std::mutex> lock(mutex);
      handed.push_back(c.get());
    }
    ready.notify_one();
    conns.push_back(std::move(c));
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  ready.notify_all();
  for (klvtest::CJoiningThread &t : clients) t.Join();
  const int count = static_cast<int>(conns.size());
  EXPECT_EQ(answered.load(), count);
  EXPECT_TRUE(WaitUntil([&] { return owner.released.load() == count; }))
      << owner.released.load() << " of " << count;
  pool.StopAndJoin();
  for (const auto &c : conns) EXPECT_EQ(c->mostInside.load(), 1);
}

// The set reports each arrival of bytes once: bytes that are there before the socket
// joins the set, bytes a message left unread, and bytes that arrive while the connection
// is being served (their report goes to a worker that leaves them to the one serving)
// are all served, by one worker at a time, without any later arrival to report them.
TEST(WorkerPool, BytesReportedOnceAreAllServed) {
  const struct {
    const char *name;
    int readBytes;
    const char *before;  // sent before the hand-over
    bool holdFirst;      // the first message is held while "during" arrives
    const char *during;
  } kCases[] = {
      {"there before the hand-over", 256, "abc", false, ""},
      {"left unread by a message", 1, "abcdef", false, ""},
      {"arrived while served", 256, "a", true, "bc"},
      {"arrived while served, read one at a time", 1, "a", true, "bcd"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    CTestConnections owner;
    owner.readBytes = c.readBytes;
    owner.hold = c.holdFirst;
    CWorkerPool pool;
    ASSERT_EQ(pool.Init(3, &owner), 0);
    auto conn = std::make_unique<Conn>();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv), 0);
    conn->fd = sv[0];
    conn->peer = sv[1];
    Say(*conn, c.before);
    pool.WaitIdle();
    pool.Dispatch(conn->fd, conn.get());
    const int total = static_cast<int>(strlen(c.before) + strlen(c.during));
    if (c.holdFirst) {
      ASSERT_TRUE(WaitUntil([&] { return conn->inside.load() == 1; }));
      Say(*conn, c.during);
      // The other workers are told of the arrival and leave it to the one serving.
      usleep(20000);
      owner.hold = false;
    }
    EXPECT_TRUE(WaitUntil([&] { return conn->bytes.load() == total; })) << conn->bytes.load();
    EXPECT_EQ(conn->mostInside.load(), 1);
    EXPECT_FALSE(conn->released.load());
    pool.StopAndJoin();
    close(conn->peer);
  }
}

// There are more workers than thread numbers, and which of them serve changes: a worker
// that goes to rest gives its number back, so that the numbers stay with the workers at
// work instead of with the first that decided. Here more workers than there are numbers
// decide at once, and once the connections are over only the workers left watching the
// set (one per core at most) keep theirs.
TEST(WorkerPool, WorkersAtRestHoldNoThreadNumber) {
  const int free = FreeThreadNumbers();
  ASSERT_GT(free, 1);
  cpu_set_t cpus;
  ASSERT_EQ(sched_getaffinity(0, sizeof(cpus), &cpus), 0);
  constexpr int kBusy = kThreadNumbers;
  const int watching = std::min(CPU_COUNT(&cpus), kBusy);
  CTestConnections owner;
  owner.decide = true;
  owner.hold = true;
  CWorkerPool pool;
  ASSERT_EQ(pool.Init(kBusy + 8, &owner), 0);
  std::vector<std::unique_ptr<Conn>> conns;
  for (int i = 0; i < kBusy; i++) {
    pool.WaitIdle();
    conns.push_back(HandOver(pool));
    ASSERT_TRUE(conns.back());
    Say(*conns.back());
  }
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(owner.mutex);
    return owner.threads.size() == static_cast<size_t>(kBusy);
  }));
  owner.hold = false;
  ClosePeers(conns);
  ASSERT_TRUE(WaitUntil([&] { return pool.Busy() == 0; }));
  int now = -1;
  EXPECT_TRUE(WaitUntil([&] { return (now = FreeThreadNumbers()) >= free - watching; }))
      << now << " numbers free of " << free << " before, with " << watching
      << " workers watching at most";
  pool.StopAndJoin();
}
