// One connection of the authentication web server: the request is read (through TLS when
// a context is given, after the handshake), the browser's user is logged in by client
// certificate or Basic credentials checked in the directory, and the answer is a page
// (login completed, session, logout), a static file of the web content folder or one of
// the fixed answers below. Nothing is sent for a request that cannot be read.
// No state of its own; g_Authen, the directory list and the catalogue guard themselves.
#pragma once

#include <openssl/ssl.h>
#include <stdint.h>

// The fixed answers, byte for byte.
extern const char kAuthAnswer400[];
extern const char kAuthAnswer401[];
extern const char kAuthAnswer404[];

namespace klv::auth {

// Serves the connection socket of clientAddress (network byte order); ctx null for plain
// HTTP. The caller closes the socket afterwards.
void ServeAuthConnection(int socket, uint32_t clientAddress, SSL_CTX *ctx);

}  // namespace klv::auth
