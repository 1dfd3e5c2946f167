// The TLS side of the authentication web server: the one server context (certificate
// chain, private key, trusted authorities from calist.pem, revocation lists from crl.pem),
// the check of client certificates against those lists during the handshake, the
// server handshake on an accepted connection, writes through TLS, and the lines of the
// TLS message log sslmessages.log.
//
// TLS 1.2 and 1.3 with OpenSSL's default ciphers. A client certificate that fails
// verification or a revocation check never breaks the handshake: the problem stays in
// the connection's verification result (SSL_get_verify_result), which must be 0 for a
// certificate login. The revocation lists live in a certificate store of their own,
// attached to the context; both are built once and only read afterwards, so the
// server's workers share them without a lock.
#pragma once

#include <openssl/ssl.h>

// The files, under the installation's etc/ folder.
extern const char kServerKeyFile[];   // "etc/serverkey.pem"
extern const char kServerCertFile[];  // "etc/servercert.pem"
extern const char kCAListFile[];      // "etc/calist.pem"
extern const char kCRLFile[];         // "etc/crl.pem"

// Builds the server context; with verify it asks for a client certificate (without
// failing when none is sent) and checks it against the revocation lists. Every failure
// writes its line to the system log and the TLS log and returns null. The caller owns
// the context (SSL_CTX_free).
SSL_CTX *InitSSLContext(bool verify);
// Server handshake on the connected, blocking descriptor fd. Sets 10-second receive and
// send time-outs on it first, so a client that stalls in the handshake or a read gives up
// the thread. Returns the connection (SSL_free by the caller) or throws a new
// CBlockingSocketException ("Error in SSL_accept.").
SSL *AcceptSSL(SSL_CTX *ctx, int fd);
// The same in steps, for a descriptor that does not block: NewServerSSL sets the same
// time-outs (for the blocking writes that may follow) and makes the connection (null when
// it cannot; SSL_free by the caller); ContinueAcceptSSL runs the handshake as far as the
// bytes that have come allow: 1 done, 0 waiting for fd to be readable, 2 writable, -1
// failed (logged as AcceptSSL logs it).
SSL *NewServerSSL(SSL_CTX *ctx, int fd);
int ContinueAcceptSSL(SSL *ssl);
// Writes all length bytes; -1 when a write fails; after more than five writes that take
// nothing, the bytes written so far.
int mywriteSSL(SSL *ssl, const char *data, int length);
// Verification callback: logs a failed check, runs crl_callback, always returns 1.
int verify_callback(int ok, X509_STORE_CTX *ctx);
// The revocation checks of the certificate being verified; 1 when it passes, else 0 with
// the store context's error set (8, 16, 12 or 23).
int crl_callback(X509_STORE_CTX *ctx);
// One line of sslmessages.log, written to disk at once: "[dd/Mon/yyyy:hh:mm:ss] [level]
// [text]" in local time; a null level is written "-", a null text "Unknown message".
void SSLLogAction(const char *level, const char *text);
