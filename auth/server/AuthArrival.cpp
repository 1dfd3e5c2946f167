/*
 * Implements the arrival's steps. The constructor starts the clock and, over TLS, makes the server
 * connection. Each Advance from the gate resumes the handshake until it is done, then restarts the
 * clock with the request limit and reads. Both readers append to m_request, asking only for the
 * room left below 1,023 bytes, until Whole holds or the stream ends.
 */
#include "auth/server/AuthArrival.h"

#include <errno.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include "auth/server/AuthSSL.h"

namespace klv::auth {

namespace {

// The request buffer of the server: 1,024 bytes with the terminating NUL.
constexpr size_t kMaxRequest = 1023;

}  // namespace

CAuthArrival::CAuthArrival(SSL_CTX *ctx, int fd, int handshakeMs, int requestMs)
    : m_tls(ctx != nullptr), m_requestMs(requestMs) {
  auto now = std::chrono::steady_clock::now();
  m_deadline = now + std::chrono::milliseconds(m_tls ? handshakeMs : requestMs);
  // If NewServerSSL fails, m_ssl stays null and Advance drops the connection.
  if (m_tls) m_ssl = NewServerSSL(ctx, fd);
}

CAuthArrival::~CAuthArrival() {
  if (m_ssl) {
    SSL_free(m_ssl);
    ERR_clear_error();
  }
}

SSL *CAuthArrival::TakeSSL() {
  SSL *ssl = m_ssl;
  m_ssl = nullptr;
  return ssl;
}

bool CAuthArrival::Begun() const {
  if (!m_request.empty() || m_handshakeDone) return true;
  // Before any request byte, handshake bytes show in the read BIO's byte counter.
  BIO *socket = m_ssl ? SSL_get_rbio(m_ssl) : nullptr;
  return socket && BIO_number_read(socket) > 0;
}

bool CAuthArrival::Whole() const {
  return m_request.size() >= kMaxRequest || m_request.find("\r\n\r\n") != std::string::npos;
}

CAuthArrival::Step CAuthArrival::Advance(int fd) {
  if (!m_tls) return ReadPlain(fd);
  if (!m_ssl) return kDrop;
  if (!m_handshakeDone) {
    int step = ContinueAcceptSSL(m_ssl);
    if (step == 0) return kWaitRead;
    if (step == 2) return kWaitWrite;
    if (step < 0) return kDrop;
    m_handshakeDone = true;
    m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_requestMs);
  }
  return ReadTls();
}

CAuthArrival::Step CAuthArrival::ReadPlain(int fd) {
  char piece[kMaxRequest];
  for (;;) {
    // Asking only for the room left keeps m_request at 1,023 bytes at most: after 1,000 bytes, at
    // most 23 more are asked for.
    ssize_t n = recv(fd, piece, kMaxRequest - m_request.size(), 0);
    if (n > 0) {
      m_request.append(piece, static_cast<size_t>(n));
      if (Whole()) return kArrived;
      continue;
    }
    // End of stream answers the request as it stands, even an empty one.
    if (n == 0) return kArrived;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kWaitRead;
    return kDrop;
  }
}

CAuthArrival::Step CAuthArrival::ReadTls() {
  char piece[kMaxRequest];
  for (;;) {
    int n = SSL_read(m_ssl, piece, static_cast<int>(kMaxRequest - m_request.size()));
    if (n > 0) {
      m_request.append(piece, static_cast<size_t>(n));
      if (Whole()) return kArrived;
      continue;
    }
    int error = SSL_get_error(m_ssl, n);
    if (error == SSL_ERROR_WANT_READ) return kWaitRead;
    if (error == SSL_ERROR_WANT_WRITE) return kWaitWrite;
    ERR_clear_error();
    // A closed or failed TLS read answers only what has already come.
    return m_request.empty() ? kDrop : kArrived;
  }
}

}  // namespace klv::auth
