// The protocol server of a real daemon on the sample installation, as proxies use it:
// the memory that large ICAP bodies take comes back, while the connections stay open
// and after they close.
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/IcapTestClient.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestDaemon.h"
#include "tests/support/WaitUntil.h"

namespace {

const char kStarted[] = "KELVANE started successfully.";

// Polls the resident size until it is at most limit KiB, within the bound of a loaded
// machine; the last value.
long ResidentFallsTo(pid_t pid, long limit) {
  long rss = ProcessStatusKb(pid, "VmRSS");
  klvtest::WaitUntil([&] { return (rss = ProcessStatusKb(pid, "VmRSS")) <= limit; });
  return rss;
}

// A REQMOD of a POST whose body (bytes of 'x') comes whole in one chunk, no preview.
std::string PostRequest(size_t bodyBytes) {
  std::string head =
      "POST http://www.example.com/upload HTTP/1.1\r\nHost: www.example.com\r\n"
      "Content-Length: " +
      std::to_string(bodyBytes) + "\r\n\r\n";
  char size[32];
  snprintf(size, sizeof(size), "%zx\r\n", bodyBytes);
  std::string request =
      "REQMOD icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: 127.0.0.1\r\n"
      "Encapsulated: req-hdr=0, req-body=" +
      std::to_string(head.size()) + "\r\n\r\n" + head + size;
  request.append(bodyBytes, 'x');
  request += "\r\n0\r\n\r\n";
  return request;
}

// Sends such a request and reads the answer that echoes its body, at the same time, as
// a proxy does: the daemon passes the body back as it arrives, so a client that wrote it
// all before reading would wait on the daemon while the daemon waits on it. Keeps only
// the answer's head and tail: true once it began with a 200 and ended with the last chunk.
bool SendAndReadEchoedAnswer(int fd, const std::string &request, int milliseconds) {
  std::string head, tail;
  size_t sent = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  char buf[65536];
  for (;;) {
    if (tail.size() >= 7 && tail.compare(tail.size() - 7, 7, "\r\n0\r\n\r\n") == 0) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd p{fd, static_cast<short>(POLLIN | (sent < request.size() ? POLLOUT : 0)), 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    if ((p.revents & POLLOUT) && sent < request.size()) {
      ssize_t n =
          send(fd, request.data() + sent, request.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      if (n > 0) sent += static_cast<size_t>(n);
    }
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) return false;
    if (head.size() < 16) head.append(buf, static_cast<size_t>(std::min<ssize_t>(n, 16)));
    tail.append(buf, static_cast<size_t>(n));
    if (tail.size() > 16) tail.erase(0, tail.size() - 16);
  }
  return sent == request.size() && head.compare(0, 15, "ICAP/1.0 200 OK") == 0;
}

// Large bodies at once on many connections (so on many workers) leave the daemon near
// its idle size: while the connections stay open (their buffers shrank back after the
// message) and once they closed. Each body passes through the connection's buffer and
// the echoed answer; 40 of 8 MiB held the resident size at hundreds of MiB for good.
TEST(ProtocolServerPeer, LargeBodiesOnManyConnectionsGiveTheirMemoryBack) {
  constexpr int kConnections = 40;  // of the sample's 50 workers
  constexpr size_t kBody = 8u << 20;
  constexpr long kSlackKib = 48 * 1024;
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  CTestDaemon d;
  // Sanitizer builds replace the allocator: no quarantine of freed blocks there, so that
  // what the daemon gives back shows.
  const char *asan = getenv("ASAN_OPTIONS");
  d.SetEnvironment("ASAN_OPTIONS", std::string(asan ? asan : "") + ":quarantine_size_mb=0");
  ASSERT_TRUE(d.Start(inst));
  ASSERT_TRUE(d.WaitForLog(kStarted)) << d.Log();
  ASSERT_TRUE(d.WaitForPort(inst.filterPort)) << d.Log();

  const std::string request = PostRequest(kBody);
  std::vector<int> fds;
  for (int i = 0; i < kConnections; i++) {
    int fd = IcapConnect(inst.filterPort);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  // One small body on each first, so that the idle size counts what every connection
  // and worker holds anyway.
  const std::string small = PostRequest(1000);
  for (int fd : fds) {
    ASSERT_TRUE(SendAndReadEchoedAnswer(fd, small, klvtest::kLoadedMachineMs));
  }
  long idle = ProcessStatusKb(d.Pid(), "VmRSS");
  ASSERT_GT(idle, 0);

  std::atomic<int> ready{0}, answered{0};
  std::vector<std::thread> proxies;
  for (int fd : fds) {
    proxies.emplace_back([&, fd] {
      ready++;
      for (int i = 0; i < 1000 && ready.load() < kConnections; i++) usleep(10000);
      if (SendAndReadEchoedAnswer(fd, request, 120000)) answered++;
    });
  }
  for (std::thread &t : proxies) t.join();
  ASSERT_EQ(answered.load(), kConnections) << d.Log();

  long open = ResidentFallsTo(d.Pid(), idle + kSlackKib);
  EXPECT_LE(open, idle + kSlackKib) << "KiB resident with the connections open; idle " << idle;
  for (int fd : fds) close(fd);
  long closed = ResidentFallsTo(d.Pid(), idle + kSlackKib);
  EXPECT_LE(closed, idle + kSlackKib) << "KiB resident after they closed; idle " << idle;
  EXPECT_EQ(d.Stop(), 15) << d.Log();
}

}  // namespace
