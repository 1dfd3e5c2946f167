// One TCP connection made once, for tests that talk to a server over a real socket.
#pragma once

// A connection to address:port (an IPv4 address in dotted form); -1 when it is refused
// or the address cannot be read.
int ConnectTo(const char *address, int port);
// A connection to 127.0.0.1:port; -1 when it is refused.
int ConnectLoopback(int port);
// A connection to 127.0.0.1:port from the local address from (another loopback address,
// such as 127.0.0.2, for a client that is not the test's own); -1 when it fails.
int ConnectFrom(const char *from, int port);
