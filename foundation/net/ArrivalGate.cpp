#include "foundation/net/ArrivalGate.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <set>
#include <unordered_map>
#include <utility>

#include "foundation/sync/Thread.h"

namespace klv::foundation {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEventsPerWait = 64;
// Connections accepted per wake-up, so that a flood of new ones cannot starve the reading
// of those already waiting.
constexpr int kAcceptsPerWake = 64;
// After an accept failure that would recur at once (no descriptor left, no memory).
constexpr int kAcceptFailureWaitMs = 100;

// Milliseconds from now until at, rounded up, for epoll_wait.
int MsUntil(Clock::time_point at, Clock::time_point now) {
  if (at <= now) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - now).count() + 1;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

// The state of one Run: the epoll set and the waiting connections, touched by the gate's
// thread only.
class CArrivalGate::CLoop {
 public:
  CLoop(CArrivalGate &gate, int epollFd, int listenFd, int wakeFd)
      : m_gate(gate), m_epoll(epollFd), m_listen(listenFd), m_wake(wakeFd) {}
  ~CLoop() {
    for (auto &entry : m_waiting) {
      entry.second.arrival.reset();
      close(entry.first);
    }
    m_gate.m_waitingCount -= static_cast<int>(m_waiting.size());
  }
  CLoop(const CLoop &) = delete;
  CLoop &operator=(const CLoop &) = delete;

  void Run() {
    epoll_event events[kEventsPerWait];
    while (!Stopping() && !m_listenerGone) {
      TakeResumed();
      int timeout = m_deadlines.empty() ? -1 : MsUntil(m_deadlines.begin()->first, Clock::now());
      int n = epoll_wait(m_epoll, events, kEventsPerWait, timeout);
      if (n < 0) {
        if (errno == EINTR) continue;
        syslog(LOG_ERR, "CArrivalGate: epoll_wait error %d, no more connections taken.", errno);
        return;
      }
      if (Stopping()) return;
      bool accept = false;
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == m_wake) {
          uint64_t count;
          while (read(m_wake, &count, sizeof count) > 0) {
          }
        } else if (fd == m_listen) {
          accept = true;
        } else if (m_waiting.count(fd)) {
          Advance(fd);
        }
      }
      // New descriptors only after this round's events: an event of a connection closed
      // above can then never be taken for one that got the same number.
      if (accept) Accept();
      Expire(Clock::now());
    }
  }

 private:
  struct Entry {
    std::unique_ptr<IArrival> arrival;
    sockaddr_in peer;
    Clock::time_point deadline;
    uint32_t events;  // what epoll watches for; 0 while paused (out of the set)
    bool begun;       // the client has sent something, or been answered
  };

  bool Stopping() { return m_gate.m_stop.load() || m_gate.m_server.Stopping(); }

  void TakeResumed() {
    std::vector<Resumed> resumed;
    {
      CScopedLock lock(m_gate.m_cs);
      resumed.swap(m_gate.m_resumed);
    }
    for (Resumed &r : resumed) {
      // The arrival reads without waiting, whatever the worker did with the descriptor.
      int flags = fcntl(r.fd, F_GETFL);
      if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(r.fd, F_SETFL, flags | O_NONBLOCK);
      Add(r.fd, r.peer, std::move(r.arrival));
    }
  }

  void Accept() {
    for (int i = 0; i < kAcceptsPerWake; ++i) {
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      int fd = accept4(m_listen, reinterpret_cast<sockaddr *>(&peer), &length,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno == EINVAL || errno == EBADF || errno == ENOTSOCK) {
          // The listening socket was shut down or closed: nothing more will come.
          m_listenerGone = true;
          return;
        }
        // Out of descriptors or memory: it would fail again at once.
        SleepMs(kAcceptFailureWaitMs);
        return;
      }
      std::unique_ptr<IArrival> arrival = m_gate.m_server.Begin(fd, peer);
      Add(fd, peer, std::move(arrival));
    }
  }

  void Add(int fd, const sockaddr_in &peer, std::unique_ptr<IArrival> arrival) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (!arrival || epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
      arrival.reset();
      close(fd);
      return;
    }
    Entry &entry = m_waiting[fd];
    entry.deadline = arrival->Deadline();
    entry.begun = arrival->Begun();
    entry.arrival = std::move(arrival);
    entry.peer = peer;
    entry.events = EPOLLIN;
    Index(fd, entry);
    ++m_gate.m_waitingCount;
    Advance(fd);
    // Judged after its first read, with the others: a newcomer that has sent nothing goes
    // itself when every other has sent something.
    while (static_cast<int>(m_waiting.size()) > m_gate.m_maxWaiting) PushOut();
  }

  void Advance(int fd) {
    Entry &entry = m_waiting[fd];
    IArrival::Step step = entry.arrival->Advance(fd);
    if (step == IArrival::kWaitRead || step == IArrival::kWaitWrite || step == IArrival::kPause) {
      uint32_t want = 0;  // a pause
      if (step == IArrival::kWaitRead) want = EPOLLIN;
      if (step == IArrival::kWaitWrite) want = EPOLLOUT;
      if (want != entry.events) Watch(fd, entry, want);
      Clock::time_point deadline = entry.arrival->Deadline();
      bool begun = entry.arrival->Begun();
      if (deadline != entry.deadline || begun != entry.begun) {
        Unindex(fd, entry);
        entry.deadline = deadline;
        entry.begun = begun;
        Index(fd, entry);
      }
      return;
    }
    if (step == IArrival::kDrop) {
      Drop(fd);
      return;
    }
    std::unique_ptr<IArrival> arrival = std::move(entry.arrival);
    sockaddr_in peer = entry.peer;
    Forget(fd);
    if (Stopping() || !m_gate.m_server.HandOver(fd, peer, std::move(arrival))) close(fd);
  }

  // What epoll watches the connection for; none while it is paused, when it leaves the set
  // (a connection's hang-up would otherwise be reported again and again).
  void Watch(int fd, Entry &entry, uint32_t want) {
    epoll_event event{};
    event.events = want;
    event.data.fd = fd;
    int op = entry.events == 0 ? EPOLL_CTL_ADD : want == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
    epoll_ctl(m_epoll, op, fd, &event);
    entry.events = want;
  }

  void Index(int fd, const Entry &entry) {
    m_deadlines.emplace(entry.deadline, fd);
    if (!entry.begun) m_silent.emplace(entry.deadline, fd);
  }

  void Unindex(int fd, const Entry &entry) {
    m_deadlines.erase({entry.deadline, fd});
    if (!entry.begun) m_silent.erase({entry.deadline, fd});
  }

  // Takes the connection out of the epoll set and the table; the descriptor stays open.
  void Forget(int fd) {
    auto at = m_waiting.find(fd);
    if (at->second.events != 0) epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    Unindex(fd, at->second);
    m_waiting.erase(at);
    --m_gate.m_waitingCount;
  }

  void Drop(int fd) {
    m_waiting[fd].arrival.reset();
    Forget(fd);
    close(fd);
  }

  // One connection too many waits: of those that have sent nothing, the one whose deadline
  // comes first goes; when all have sent something, the one of them whose deadline comes
  // first.
  void PushOut() {
    Drop(m_silent.empty() ? m_deadlines.begin()->second : m_silent.begin()->second);
  }

  // Closes the connections whose deadline has passed, and advances those whose pause has.
  void Expire(Clock::time_point now) {
    // Taken first: advancing a pause moves its connection in the order.
    std::vector<int> due;
    for (auto at = m_deadlines.begin(); at != m_deadlines.end() && at->first <= now; ++at)
      due.push_back(at->second);
    for (int fd : due) {
      auto at = m_waiting.find(fd);
      if (at == m_waiting.end()) continue;
      if (at->second.events == 0)
        Advance(fd);
      else
        Drop(fd);
    }
  }

  CArrivalGate &m_gate;
  const int m_epoll;
  const int m_listen;
  const int m_wake;
  bool m_listenerGone = false;
  std::unordered_map<int, Entry> m_waiting;
  std::set<std::pair<Clock::time_point, int>> m_deadlines;  // every waiting connection
  std::set<std::pair<Clock::time_point, int>> m_silent;     // those that have sent nothing
};

CArrivalGate::CArrivalGate(IArrivalServer &server, int maxWaiting)
    : m_server(server), m_maxWaiting(maxWaiting > 0 ? maxWaiting : 1) {}

CArrivalGate::~CArrivalGate() {
  std::vector<Resumed> resumed;
  {
    CScopedLock lock(m_cs);
    m_ended = true;
    resumed.swap(m_resumed);
  }
  for (Resumed &r : resumed) {
    r.arrival.reset();
    close(r.fd);
  }
}

bool CArrivalGate::Run(int listenFd) {
  int epollFd = epoll_create1(EPOLL_CLOEXEC);
  int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  int flags = fcntl(listenFd, F_GETFL);
  epoll_event listen{}, wake{};
  listen.events = wake.events = EPOLLIN;
  listen.data.fd = listenFd;
  wake.data.fd = wakeFd;
  bool ok = epollFd >= 0 && wakeFd >= 0 && flags >= 0 &&
            fcntl(listenFd, F_SETFL, flags | O_NONBLOCK) == 0 &&
            epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &listen) == 0 &&
            epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &wake) == 0;
  if (!ok) syslog(LOG_ERR, "CArrivalGate: unable to watch the listening socket (%d).", errno);
  if (ok) {
    {
      CScopedLock lock(m_cs);
      m_wakeFd = wakeFd;
    }
    CLoop loop(*this, epollFd, listenFd, wakeFd);
    loop.Run();
  }
  std::vector<Resumed> resumed;
  {
    CScopedLock lock(m_cs);
    m_wakeFd = -1;
    m_ended = true;
    resumed.swap(m_resumed);
  }
  for (Resumed &r : resumed) {
    r.arrival.reset();
    close(r.fd);
  }
  if (wakeFd >= 0) close(wakeFd);
  if (epollFd >= 0) close(epollFd);
  return ok;
}

void CArrivalGate::Stop() {
  m_stop = true;
  Wake();
}

void CArrivalGate::Resume(int fd, const sockaddr_in &peer, std::unique_ptr<IArrival> arrival) {
  {
    CScopedLock lock(m_cs);
    if (!m_ended) {
      m_resumed.push_back({fd, peer, std::move(arrival)});
      if (m_wakeFd >= 0) {
        uint64_t one = 1;
        (void)!write(m_wakeFd, &one, sizeof one);
      }
      return;
    }
  }
  arrival.reset();
  close(fd);
}

void CArrivalGate::Wake() {
  CScopedLock lock(m_cs);
  if (m_wakeFd < 0) return;
  uint64_t one = 1;
  (void)!write(m_wakeFd, &one, sizeof one);
}

}  // namespace klv::foundation
