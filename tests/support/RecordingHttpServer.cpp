/*
 * Serves one connection at a time on a thread of its own: Serve polls the listening socket in 50
 * ms steps so that a Stop is noticed, and Handle reads a request, records it, picks its reply and
 * writes it back. The requests, replies and held prefix shared with the test's threads sit under
 * m_mutex. m_arrived wakes WaitForRequests, and m_released wakes a Handle whose reply is held, on
 * Release or Stop.
 */
#include "tests/support/RecordingHttpServer.h"
#include "tests/support/JoiningThread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/LocalPeer.h"

const char CRecordingHttpServer::kOkReply[] =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>ok</html>\r\n";

bool CRecordingHttpServer::Start(const std::string &address, int port) {
  // A running server is stopped first, so one object listens on one port at a time.
  Stop();
  if (port == 0) port = FreeLoopbackPort();
  if (port == 0) return false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  // SO_REUSEADDR lets the bind succeed on a port whose earlier connections are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return false;
  }
  m_address = address;
  m_port = port;
  m_listen = fd;
  // A previous Stop left m_stop true, so it is reset before the new thread starts.
  m_stop = false;
  m_thread = klvtest::CJoiningThread(&CRecordingHttpServer::Serve, this);
  return true;
}

void CRecordingHttpServer::Stop() {
  // Nothing runs unless a Start succeeded, which also makes a second Stop, or the destructor after
  // Stop, do nothing.
  if (!m_thread.Joinable()) return;
  {
    // m_stop is set under the mutex so that a Handle waiting on m_released cannot miss it between
    // its predicate check and its wait.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_released.notify_all();
  // The join comes before the close, so Serve never polls a descriptor that has already been
  // closed.
  m_thread.Join();
  close(m_listen);
  m_listen = -1;
}

void CRecordingHttpServer::SetReply(const std::string &reply) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_reply = reply;
}

void CRecordingHttpServer::SetReplyFor(const std::string &prefix, const std::string &reply) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A prefix set again replaces its reply in place, so each prefix has at most one entry.
  for (auto &entry : m_replies) {
    if (entry.first == prefix) {
      entry.second = reply;
      return;
    }
  }
  m_replies.emplace_back(prefix, reply);
}

void CRecordingHttpServer::HoldRepliesFor(const std::string &prefix) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // One held prefix at a time: a new call replaces the old, and an empty prefix holds nothing.
  m_held = prefix;
}

void CRecordingHttpServer::Release() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held.clear();
  }
  m_released.notify_all();
}

std::vector<std::string> CRecordingHttpServer::Requests() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

bool CRecordingHttpServer::WaitForRequests(size_t count, int milliseconds) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // False when the time runs out with fewer requests; the predicate is rechecked on each notify
  // from Handle.
  return m_arrived.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [&] { return m_requests.size() >= count; });
}

void CRecordingHttpServer::Serve() {
  while (!m_stop) {
    pollfd p = {m_listen, POLLIN, 0};
    // The 50 ms timeout bounds how long Stop's join waits for the loop to see m_stop.
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Handle(fd);
    close(fd);
  }
}

// Reads the header and the announced body (each read waits at most 2 s), records them
// and writes the reply.
void CRecordingHttpServer::Handle(int fd) {
  std::string request;
  size_t wanted = std::string::npos;
  char buffer[4096];
  // Reading ends once the header plus Content-Length bytes are in, when 2 s pass without data,
  // when the peer closes, or after 1000 reads; e.g. a blank line at index 100 and Content-Length:
  // 5 give wanted = 100 + 4 + 5 = 109.
  for (int reads = 0; reads < 1000; ++reads) {
    if (wanted != std::string::npos && request.size() >= wanted) break;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
    size_t end = request.find("\r\n\r\n");
    if (end != std::string::npos && wanted == std::string::npos) {
      size_t length = 0;
      // Only a field spelled exactly "Content-Length: " and found before the blank line counts;
      // otherwise the body is taken as empty.
      size_t field = request.find("Content-Length: ");
      if (field != std::string::npos && field < end)
        length = strtoul(request.c_str() + field + 16, nullptr, 10);
      wanted = end + 4 + length;
    }
  }
  std::string reply;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_requests.push_back(request);
    reply = m_reply;
    // The path is the second space-delimited word, e.g. "GET /a/b HTTP/1.0" gives "/a/b"; a
    // request with fewer than two spaces gets an empty path.
    size_t space = request.find(' ');
    size_t end = space == std::string::npos ? space : request.find(' ', space + 1);
    std::string path = end == std::string::npos ? "" : request.substr(space + 1, end - space - 1);
    size_t best = 0;
    for (const auto &entry : m_replies) {
      // Longest prefix wins: with "/a" and "/a/b" set, the path "/a/b/c" gets the "/a/b" reply;
      // because of >=, an empty prefix, matching every path, replaces the general reply.
      if (path.compare(0, entry.first.size(), entry.first) == 0 && entry.first.size() >= best) {
        best = entry.first.size();
        reply = entry.second;
      }
    }
    // The request is already recorded and m_arrived notified before the wait, so a test sees it
    // while its reply is held; the wait releases m_mutex meanwhile.
    if (!m_held.empty() && path.compare(0, m_held.size(), m_held) == 0) {
      m_arrived.notify_all();
      m_released.wait(lock, [&] { return m_held.empty() || m_stop; });
    }
  }
  // Wakes WaitForRequests for requests that were not held.
  m_arrived.notify_all();
  size_t sent = 0;
  while (sent < reply.size()) {
    // MSG_NOSIGNAL keeps a client that hung up from raising SIGPIPE; a failed send drops the rest
    // of the reply.
    ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
}
