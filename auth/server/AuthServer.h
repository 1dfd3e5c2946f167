// The authentication web server: the HTTP/1.0 (or TLS) server on the authentication port
// to which login redirects send browsers. StartAuthServer, run by the daemon's start-up
// on a detached thread, builds the TLS context once (none when a TLS file is missing or
// broken: the server then speaks plain HTTP; none either, with one information line and
// no error, when client certificates are off and the installation has no server key, as
// a new installation has none), creates the 30 workers, binds the bind address and the
// port of g_Authen with address reuse (retrying every 10 s for up to 300 s,
// web/server/BindRetry.h) and becomes the accept thread. The accept thread is an arrival
// gate (foundation/net/ArrivalGate.h): it runs the TLS handshake, when client
// certificates are on at the accept, and reads the request as they come (CAuthArrival),
// closes unanswered a connection whose handshake or request does not come in time, and
// only then gives the connection, round robin, to the next idle worker (the worker frame
// of web/server/WebWorker.h), or closes it and logs when all 30 are busy. So idle or slow
// clients never hold a worker.
//
// Only the accept thread touches the listening socket and the worker choice. Workers and
// g_AuthServerThreadArray live until the process ends. The TLS context is built once and
// only read afterwards.
#pragma once

#include <openssl/ssl.h>

class AuthServerThread;

// The number of workers (30) and their table, allocated by the daemon's main and filled
// by StartAuthServer (which allocates it when main has not).
extern int g_nAuthServerThreads;
extern AuthServerThread **g_AuthServerThreadArray;

// Thread entry: start-up, then the accept loop; returns when the accept loop saw the stop
// mark. When the port stays busy for 300 s it ends the daemon with
// klv::process::ProcessExit().End(1).
void *StartAuthServer(void *);
// The accept loop on the listening socket; returns when it wakes up (a connection or a
// deadline wakes it) to find the stop mark set, or the listening socket shut down.
void *AuthServerThreadProc(void *);

namespace klv::auth {

// The pieces of StartAuthServer, for tests: create and start the workers (once), bind the
// port of g_Authen and listen. False (after the log lines) when the port stays busy.
bool OpenAuthServer();
// Stops the accept loop (it returns), closes the listening socket, frees the TLS context
// and stops, joins and frees the workers once they are idle (tests).
void CloseAuthServer();
// The bound listening socket, -1 when closed.
int AuthListenSocket();
// The real wait between two bind tries in milliseconds (10,000; tests shorten it). Each
// try still counts as 10 s towards the 300 s limit and the warnings.
void SetAuthBindRetryWaitMs(int ms);
// The time a TLS handshake and then a request have to arrive (kAuthHandshakeMs and
// kAuthRequestMs; tests shorten them). Taken for each new connection.
void SetAuthArrivalMs(int handshakeMs, int requestMs);
// The TLS context in force: null while none was built (plain HTTP only).
SSL_CTX *AuthSSLContext();

}  // namespace klv::auth
