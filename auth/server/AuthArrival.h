// CAuthArrival reads one request of the authentication web server as its bytes come, for
// the server's arrival gate (foundation/net/ArrivalGate.h), so that no worker waits for a
// client. Over TLS it first runs the server handshake in steps, as far as the bytes that
// have come allow; a browser that asks its user to choose a certificate holds no worker
// meanwhile. The request has arrived with the blank line that ends its head, with 1,023
// bytes, or when the client ends the stream after sending part of it (over TLS: after at
// least one byte; plain: even with none, as the server always answered that). A failed
// handshake, a failed read, or an end of stream over TLS before any byte closes the
// connection unanswered, and so does a deadline: the handshake has kAuthHandshakeMs from
// the accept, the request kAuthRequestMs from the accept or the end of the handshake.
//
// Owns the TLS connection until TakeSSL (SSL_free otherwise). Used by the gate's thread,
// then handed to the worker with the connection; no lock.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <string>

#include "foundation/net/ArrivalGate.h"

namespace klv::auth {

// The limits, in milliseconds: 10 s for the client's side of the handshake (which may wait
// for a person choosing a certificate), 5 s for the request line and headers.
constexpr int kAuthHandshakeMs = 10000;
constexpr int kAuthRequestMs = 5000;

class CAuthArrival : public klv::foundation::IArrival {
 public:
  // The arrival of the connection fd, accepted now; ctx null for plain HTTP.
  CAuthArrival(SSL_CTX *ctx, int fd, int handshakeMs, int requestMs);
  ~CAuthArrival() override;
  CAuthArrival(const CAuthArrival &) = delete;
  CAuthArrival &operator=(const CAuthArrival &) = delete;

  Step Advance(int fd) override;
  std::chrono::steady_clock::time_point Deadline() const override { return m_deadline; }
  // Any byte of the handshake or the request has come.
  bool Begun() const override;

  // The request read (at most 1,023 bytes), taken out.
  std::string TakeRequest() { return std::move(m_request); }
  // The TLS connection, handshake done, for the caller to free; null for plain HTTP.
  SSL *TakeSSL();

 private:
  Step ReadPlain(int fd);
  Step ReadTls();
  bool Whole() const;

  SSL *m_ssl = nullptr;
  bool m_tls = false;
  bool m_handshakeDone = false;
  int m_requestMs;
  std::string m_request;
  std::chrono::steady_clock::time_point m_deadline;
};

}  // namespace klv::auth
