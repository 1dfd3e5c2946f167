/*
 * Implements stalling clients: silent connections whose closing is detected by peeking, a
 * byte-by-byte sender that runs on its own thread and reports through atomics, and a client with a
 * tiny receive buffer that never reads. Each wait turns its milliseconds budget into a
 * steady-clock deadline and hands the remainder, via MsLeft, to poll or ReadUntil.
 */
#include "tests/support/StallingClients.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "tests/support/IcapTestClient.h"
#include "tests/support/LoopbackSocket.h"

namespace klvtest {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero so that a passed deadline becomes a poll that returns at once rather than a
// negative timeout, which poll treats as waiting forever.
int MsLeft(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

CIdleConnections::CIdleConnections(int port, int count, const char *from, int listenFd) {
  for (int i = 0; i < count; ++i) {
    if (listenFd >= 0) {
      // Of a listening socket, the kernel tells the queue's length and its bound.
      auto end = Clock::now() + std::chrono::milliseconds(kLoadedMachineMs);
      tcp_info info{};
      socklen_t length = sizeof info;
      // The loop waits in 1 ms steps while the queue length has reached its bound, giving up after
      // kLoadedMachineMs or when getsockopt fails.
      while (getsockopt(listenFd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
             info.tcpi_unacked >= info.tcpi_sacked && Clock::now() < end)
        usleep(1000);
    }
    int fd = from ? ConnectFrom(from, port) : IcapConnect(port);
    if (fd >= 0) m_fds.push_back(fd);
  }
}

CIdleConnections::~CIdleConnections() {
  for (int fd : m_fds) close(fd);
}

int CIdleConnections::ClosedUnanswered(int milliseconds) {
  auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  int closed = 0;
  // All connections share one deadline, so the total wait stays within milliseconds, and later
  // connections get whatever time the earlier ones left.
  for (int fd : m_fds) {
    bool peerClosed = false;
    std::string answer = ReadUntil(
        fd, [](const std::string &) { return false; }, MsLeft(end), &peerClosed);
    // A connection is counted only if the peer closed it and nothing arrived first; any answer
    // keeps it out of the count.
    if (peerClosed && answer.empty()) ++closed;
  }
  return closed;
}

int CIdleConnections::WaitClosed(int atLeast, int milliseconds) {
  auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  // Closed, or answered (which is no close, and is not watched any more).
  std::vector<bool> seen(m_fds.size(), false);
  int closed = 0;
  for (;;) {
    std::vector<pollfd> polls;
    std::vector<size_t> which;
    for (size_t i = 0; i < m_fds.size(); ++i) {
      if (seen[i]) continue;
      polls.push_back({m_fds[i], POLLIN, 0});
      which.push_back(i);
    }
    if (closed >= atLeast || polls.empty()) return closed;
    int left = MsLeft(end);
    if (poll(polls.data(), polls.size(), left) <= 0 && left == 0) return closed;
    for (size_t k = 0; k < polls.size(); ++k) {
      if (!polls[k].revents) continue;
      char byte;
      // Peeks without blocking: 0 means an orderly close, a positive count means an answer, and
      // any error other than would-block or an interrupt also counts as a close.
      ssize_t n = recv(polls[k].fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      seen[which[k]] = true;
      if (n <= 0) ++closed;
    }
    if (MsLeft(end) == 0) return closed;
  }
}

// The thread starts in the initializer list, so m_done, m_cut, m_quit and m_sent must already
// exist; they do, because they are declared before m_thread.
CSlowSender::CSlowSender(int port, const std::string &bytes, int pauseMs)
    : m_thread(&CSlowSender::Run, this, port, bytes, pauseMs) {}

CSlowSender::~CSlowSender() {
  // m_quit is checked only between bytes and before the final read, so a pause already under way
  // (up to pauseMs) runs out first.
  m_quit = true;
  m_thread.join();
}

void CSlowSender::Run(int port, std::string bytes, int pauseMs) {
  int fd = IcapConnect(port);
  if (fd < 0) {
    m_done = true;
    return;
  }
  bool closed = false;
  for (size_t i = 0; i < bytes.size() && !m_quit && !closed; ++i) {
    if (send(fd, &bytes[i], 1, MSG_NOSIGNAL) != 1) {
      closed = true;
      break;
    }
    ++m_sent;
    // The pause, cut short when the server closes meanwhile.
    pollfd p{fd, POLLIN, 0};
    // Data arriving during the pause also ends the pause early, but only a peek of 0 or an error
    // marks the connection closed; otherwise sending goes on.
    if (poll(&p, 1, pauseMs) > 0) {
      char c;
      ssize_t n = recv(fd, &c, 1, MSG_PEEK);
      if (n <= 0) closed = true;
    }
  }
  std::string answer;
  if (!closed && !m_quit)
    answer = ReadUntil(
        fd, [](const std::string &) { return false; }, 10000, &closed);
  // Example: with 10 bytes and a server that closes after the fourth, m_sent is 4 and no answer
  // came, so m_cut is true. If all 10 bytes go out, m_cut is false.
  m_cut = closed && m_sent.load() < bytes.size() && answer.empty();
  close(fd);
  m_done = true;
}

bool CSlowSender::CutShort(int milliseconds) {
  auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (!m_done && MsLeft(end) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return m_done && m_cut;
}

void RaiseDescriptorLimit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return;
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
}

int UnreadRequest(int port, const std::string &request) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Set before the connection, so that the window it offers stays small.
  int small = 1;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The whole request is sent here; only the answer is held back by the small receive buffer.
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || !IcapSend(fd, request)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool AnswerBegun(int fd, int milliseconds) {
  Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, MsLeft(end));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char byte;
    // Peeks so the byte stays for the caller; a close (0) or an error other than EINTR gives
    // false.
    ssize_t n = recv(fd, &byte, 1, MSG_PEEK);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

}  // namespace klvtest
