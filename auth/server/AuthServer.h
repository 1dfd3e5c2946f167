// The authentication web server: the HTTP/1.0 (or TLS) server on the authentication port
// to which login redirects send browsers. StartAuthServer, run by the daemon's start-up
// on a detached thread, builds the TLS context once (none when a TLS file is missing or
// broken: the server then speaks plain HTTP; none either, with one information line and
// no error, when client certificates are off and the installation has no server key, as
// a new installation has none), creates the 30 workers, binds the bind
// address and the port of g_Authen (retrying every 10 s for up to 300 s) and becomes the
// accept thread: each connection goes, round robin, to the next idle worker, with
// the TLS context when client certificates are on at that moment, or is closed and
// logged when all 30 are busy.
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
// The accept loop on the listening socket; returns when it sees the stop mark.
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
// The TLS context in force: null while none was built (plain HTTP only).
SSL_CTX *AuthSSLContext();

}  // namespace klv::auth
