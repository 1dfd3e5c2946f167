// Clients that hold a server's connections without finishing a request, for the tests of
// the web servers' arrival deadlines: connections that send nothing, a sender that sends
// its request one byte at a time, and a client that sends a whole request whose answer is
// larger than the sockets hold and reads none of it, so that the worker serving it stays
// busy until the client closes. All on 127.0.0.1; every wait is bounded.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace klvtest {

// count connections to port that send nothing, from the local address from (null: the
// test's own, 127.0.0.1); closed by the destructor. Given the listening socket of a
// server in this process, each waits (boundedly) until the socket's queue of accepted
// connections has room: a connection that finds it full is dropped and tried again a
// second later, which on a loaded machine would make hundreds take minutes.
class CIdleConnections {
 public:
  CIdleConnections(int port, int count, const char *from = nullptr, int listenFd = -1);
  ~CIdleConnections();
  CIdleConnections(const CIdleConnections &) = delete;
  CIdleConnections &operator=(const CIdleConnections &) = delete;

  // How many were made.
  int Count() const { return static_cast<int>(m_fds.size()); }
  // How many the server closes, unanswered, within milliseconds (all of them together).
  int ClosedUnanswered(int milliseconds);
  // Waits at most milliseconds until the server has closed at least atLeast of them; how
  // many it has closed.
  int WaitClosed(int atLeast, int milliseconds);

 private:
  std::vector<int> m_fds;
};

// Sends bytes to port on a thread of its own, one byte every pauseMs, until every byte is
// sent or the server closes the connection; then reads the answer, if any.
class CSlowSender {
 public:
  CSlowSender(int port, const std::string &bytes, int pauseMs);
  ~CSlowSender();
  CSlowSender(const CSlowSender &) = delete;
  CSlowSender &operator=(const CSlowSender &) = delete;

  // Waits (at most milliseconds) for the sender to finish; true when the server closed the
  // connection before the last byte was sent, without answering.
  bool CutShort(int milliseconds);
  // How many bytes were sent before the end.
  size_t Sent() const { return m_sent.load(); }

 private:
  void Run(int port, std::string bytes, int pauseMs);

  std::atomic<bool> m_done{false};
  std::atomic<bool> m_cut{false};
  std::atomic<bool> m_quit{false};
  std::atomic<size_t> m_sent{0};
  std::thread m_thread;
};

// Raises the process's limit of open descriptors to the most it may have, for a test that
// holds both ends of hundreds of connections.
void RaiseDescriptorLimit();

// A connection to port that has sent request, with a receive buffer as small as the
// system allows, and reads nothing; -1 when it cannot be made. The caller closes it.
int UnreadRequest(int port, const std::string &request);
// Whether the answer to fd's request has begun to arrive (a byte is waiting, left unread)
// within milliseconds; false when the server closes the connection first.
bool AnswerBegun(int fd, int milliseconds);

}  // namespace klvtest
