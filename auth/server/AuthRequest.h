// One request of the authentication web server, once it has arrived (CAuthArrival, over
// TLS after the handshake): the browser's user is logged in by client certificate or
// Basic credentials checked in the directory, and the answer is a page (login completed,
// session, logout), a static file of the web content folder or one of the fixed answers
// below.
// No state of its own; g_Authen, the directory list and the catalogue guard themselves.
#pragma once

#include <openssl/ssl.h>
#include <stdint.h>

#include <string>

// The fixed answers, byte for byte.
extern const char kAuthAnswer400[];
extern const char kAuthAnswer401[];
extern const char kAuthAnswer404[];

namespace klv::auth {

// Answers the request (at most 1,023 bytes are looked at) that arrived on the connection
// socket of clientAddress (network byte order); ssl is the connection's TLS, handshake
// done, or null for plain HTTP. Frees ssl (its session kept in its context's cache for
// the browser's next connection); the caller closes the socket afterwards.
void ServeAuthConnection(int socket, uint32_t clientAddress, SSL *ssl, const std::string &request);

}  // namespace klv::auth
