// One request of the authentication web server, once it has arrived (CAuthArrival, over
// TLS after the handshake): the browser's user is logged in by client certificate or
// Basic credentials checked in the directory, and the answer is a page (login completed,
// session, logout), a static file of the web content folder or one of the fixed answers
// below. HEAD gets the head of the GET answer and no body, except for the login and the
// logout, which HEAD never carries out: they get the 405. POST gets the 404 (no page takes
// a body); any other method the 501.
// No state of its own; g_Authen, the directory list and the catalogue guard themselves.
#pragma once

#include <openssl/ssl.h>
#include <stdint.h>

#include <string>

// The fixed answers, byte for byte.
extern const char kAuthAnswer400[];
extern const char kAuthAnswer401[];
extern const char kAuthAnswer404[];
// HEAD of the login or the logout: only GET carries them out.
extern const char kAuthAnswer405[];
// A method other than GET, HEAD and POST.
extern const char kAuthAnswer501[];

namespace klv::auth {

// Answers the request (at most 1,023 bytes are looked at) that arrived on the connection
// socket of clientAddress (network byte order); ssl is the connection's TLS, handshake
// done, or null for plain HTTP. Frees ssl (its session kept in its context's cache for
// the browser's next connection); the caller closes the socket afterwards.
void ServeAuthConnection(int socket, uint32_t clientAddress, SSL *ssl, const std::string &request);

}  // namespace klv::auth
