/*
 * Wraps one IPv4 TCP descriptor per CBlockingSocket and turns each failed system call into a
 * thrown CBlockingSocketException pointer through Throw. Time-outs run on the monotonic clock.
 * WaitFor polls one descriptor until a deadline, and Connect, Send and Read each call it before
 * their single system call. So a socket that Connect leaves non-blocking still waits for its
 * callers. Write and Read loop on top of Send and recv, and GetHostByName holds
 * g_GetHostByNameMutex for its whole lookup.
 */
#include "foundation/net/BlockingSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <limits.h>

// The constructors clear or copy exactly sizeof(sockaddr_in) bytes through the sockaddr_in base,
// and operator sockaddr* hands the object to the system, so CSockAddr must add no members.
static_assert(sizeof(CSockAddr) == sizeof(sockaddr_in), "CSockAddr must be a plain sockaddr_in");
static_assert(sizeof(sockaddr_in) == 16, "IPv4 socket addresses are 16 bytes");

// GetHostByName holds this for each lookup, so lookups made through it run one at a time.
CCriticalSection g_GetHostByNameMutex;

CSockAddr::CSockAddr() {
  memset(static_cast<sockaddr_in *>(this), 0, sizeof(sockaddr_in));
  sin_family = AF_INET;
}

CSockAddr::CSockAddr(const sockaddr_in &address) {
  memcpy(static_cast<sockaddr_in *>(this), &address, sizeof(sockaddr_in));
}

// Both arguments arrive in host order and are stored in network order, so an address of 0x7F000001
// is stored with 0x7F as its first byte.
CSockAddr::CSockAddr(unsigned long address, unsigned short port) {
  memset(static_cast<sockaddr_in *>(this), 0, sizeof(sockaddr_in));
  sin_family = AF_INET;
  sin_port = htons(port);
  sin_addr.s_addr = htonl(static_cast<uint32_t>(address));
}

CBlockingSocketException::CBlockingSocketException(const char *message) {
  // A null message becomes an empty copy, which keeps GetMessage from ever returning null.
  if (!message) message = "";
  size_t n = strlen(message);
  m_szMessage = new char[n + 1];
  memcpy(m_szMessage, message, n + 1);
}

CBlockingSocketException::~CBlockingSocketException() {
  delete[] m_szMessage;
}

namespace {

// Every failure is thrown as a heap pointer, which the catcher owns and deletes, as the catch
// blocks in HttpClient.cpp do.
[[noreturn]] void Throw(const char *message) {
  throw new CBlockingSocketException(message);
}

long long MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The monotonic clock does not follow changes to the wall clock, so deadlines built on it keep
  // their length.
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits until fd reports one of events or seconds pass; a signal does not shorten
// the wait. 1 ready (error and hang-up conditions count as ready: the following call
// reports them), 0 time-out, -1 failure of the wait itself.
int WaitFor(int fd, short events, int seconds) {
  if (fd < 0) return -1;
  if (seconds < 0) seconds = 0;
  // The cap keeps seconds * 1000 and the poll time-out within int, and negative seconds become one
  // immediate check.
  if (seconds > INT_MAX / 1000) seconds = INT_MAX / 1000;
  long long deadline = MonotonicMs() + static_cast<long long>(seconds) * 1000;
  for (;;) {
    // The remainder is worked out again after each interrupted poll, so retries after EINTR share
    // one deadline. Example: 5 s asked and a signal after 2 s, then the next poll waits about 3000
    // ms.
    long long left = deadline - MonotonicMs();
    if (left < 0) left = 0;
    pollfd p = {fd, events, 0};
    int rc = poll(&p, 1, static_cast<int>(left));
    // POLLNVAL means fd is not an open descriptor, which is reported as a failure of the wait
    // rather than as readiness.
    if (rc > 0) return (p.revents & POLLNVAL) ? -1 : 1;
    if (rc == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

}  // namespace

CBlockingSocket::~CBlockingSocket() {
  // Errors from close are ignored here, because a destructor must not throw.
  if (m_hSocket != -1) ::close(m_hSocket);
}

void CBlockingSocket::Create(int reuse) {
  m_hSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_hSocket == -1) Throw("Unable to create socket.");
  int one = 1;
  // reuse is passed as given, so 0 clears SO_REUSEADDR and any other value sets it. A failure of
  // either option leaves the socket in use and is only logged.
  if (setsockopt(m_hSocket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0 ||
      setsockopt(m_hSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) != 0)
    syslog(LOG_ERR, "webserver setsockopt error");
}

void CBlockingSocket::Bind(const sockaddr *address) {
  // The length passed is always that of sockaddr_in, so address must point at an IPv4 address such
  // as a CSockAddr.
  if (m_hSocket == -1 || !address || ::bind(m_hSocket, address, sizeof(sockaddr_in)) != 0)
    Throw("Unable to bind address.");
}

void CBlockingSocket::Listen() {
  if (::listen(m_hSocket, 5) != 0) Throw("Unable to listen to socket.");
}

void CBlockingSocket::Accept(CBlockingSocket &connection, sockaddr *peer) {
  sockaddr_in scratch;
  socklen_t length = sizeof(sockaddr_in);
  // scratch takes the peer address when the caller passes null. The length given is
  // sizeof(sockaddr_in) in both cases.
  int fd = ::accept4(m_hSocket, peer ? peer : reinterpret_cast<sockaddr *>(&scratch), &length,
                     SOCK_CLOEXEC);
  // A descriptor that connection already holds is closed first, even when the accept failed.
  // connection then holds -1 before the exception is thrown.
  if (connection.m_hSocket != -1) ::close(connection.m_hSocket);
  connection.m_hSocket = fd;
  if (fd == -1) Throw("Unable to accept connection.");
}

void CBlockingSocket::Close() {
  if (m_hSocket == -1) return;
  int fd = m_hSocket;
  // Linux releases the descriptor even when close fails; keeping the number would
  // later close a descriptor that another thread has opened meanwhile.
  m_hSocket = -1;
  if (::close(fd) != 0) Throw("Unable to close socket.");
}

void CBlockingSocket::Connect(CSockAddr &address, int seconds) {
  int flags = fcntl(m_hSocket, F_GETFL, 0);
  if (flags == -1 || fcntl(m_hSocket, F_SETFL, flags | O_NONBLOCK) == -1)
    Throw("Error setting non-blocking mode.");
  // An immediate success returns at once and leaves the socket non-blocking.
  if (::connect(m_hSocket, address, sizeof(sockaddr_in)) == 0) return;
  // EINTR is treated like EINPROGRESS: the attempt goes on in the background and the wait below
  // settles it.
  if (errno != EINPROGRESS && errno != EINTR) Throw("Error connecting socket.");
  if (WaitFor(m_hSocket, POLLOUT, seconds) != 1) Throw("Unable to connect socket.");
  // A failed connection also becomes writable; its error is only in SO_ERROR.
  int error = 0;
  socklen_t length = sizeof(error);
  if (getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
    Throw("Unable to connect socket.");
}

int CBlockingSocket::Send(const char *data, int length, int seconds) {
  if (WaitFor(m_hSocket, POLLOUT, seconds) != 1)
    Throw("Unable to select socket when sending data.");
  // The wait for writability comes first even for an empty send, so a zero length still throws
  // when the socket never becomes writable.
  if (length <= 0) return 0;
  // MSG_NOSIGNAL turns a closed peer into an EPIPE error, which is thrown, instead of a SIGPIPE
  // signal.
  ssize_t n = ::send(m_hSocket, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  if (n < 0) {
    // A full send buffer or an interrupted call sends nothing and returns 0, for the caller to
    // retry.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    Throw("Unable to send data through socket.");
  }
  return static_cast<int>(n);
}

int CBlockingSocket::Write(const char *data, int length, int seconds) {
  int written = 0;
  int zeros = 0;
  while (written < length) {
    int n = Send(data + written, length - written, seconds);
    if (n == 0) {
      // Every zero counts towards the six, not only zeros in a row. Example: for length 1000, a
      // send of 400 followed by six empty sends returns 400.
      if (++zeros >= 6) break;
      continue;
    }
    written += n;
  }
  return written;
}

int CBlockingSocket::Read(char *buffer, int length, int seconds) {
  if (seconds < 0) seconds = 0;
  long long deadline = MonotonicMs() + static_cast<long long>(seconds) * 1000;
  for (;;) {
    long long left = deadline - MonotonicMs();
    // The remaining milliseconds are rounded up to whole seconds, so 1500 ms left waits up to 2 s.
    // Nothing left gives one immediate check, which throws when no data is ready.
    int wait = left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
    if (WaitFor(m_hSocket, POLLIN, wait) != 1) Throw("Unable to select socket when reading data.");
    // A non-positive length still waits for readability first and then returns 0 without reading.
    if (length <= 0) return 0;
    ssize_t n = ::recv(m_hSocket, buffer, static_cast<size_t>(length), 0);
    if (n >= 0) return static_cast<int>(n);
    // Readiness without data (a spurious wake-up) is not the peer closing: wait again.
    if ((errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || MonotonicMs() >= deadline)
      Throw("Unable to receive data through socket.");
  }
}

CSockAddr CBlockingSocket::GetHostByName(const char *name, unsigned short port) {
  CScopedLock lock(g_GetHostByNameMutex);
  if (!name) Throw("Bad host name (NULL)");
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *result = nullptr;
  // An empty name is refused before getaddrinfo is called, and AF_INET in hints limits the results
  // to IPv4.
  if (*name == '\0' || getaddrinfo(name, nullptr, &hints, &result) != 0 || !result)
    Throw("Unable to get host by name.");
  CSockAddr address;
  // Only the address of the first result is copied. The family comes from CSockAddr's constructor
  // and the port from the argument.
  address.sin_addr = reinterpret_cast<sockaddr_in *>(result->ai_addr)->sin_addr;
  address.sin_port = htons(port);
  freeaddrinfo(result);
  return address;
}
