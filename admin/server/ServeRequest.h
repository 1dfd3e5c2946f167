// What one worker of the administration web server does with one connection: read one
// HTTP/1.0 request of at most 3,071 bytes (15 s per read), answer the block pages,
// counters, log flush and queued block answer without an account, authenticate every
// other request with Basic credentials against g_ProfileManager, write the action log
// line, check the profile's right for the page the table selects, and serve a static
// file of manager/ or dispatch the page. Only "/cgi-bin/SaveLDAPPassword" takes POST.
// No state of its own; runs in many workers at once.
#pragma once

#include <stdint.h>

// The fixed answers, byte for byte.
extern const char kAnswer401[];
extern const char kAnswer403[];
extern const char kAnswer404[];
extern const char kAnswer500[];

namespace klv::admin {

constexpr int kMaxRequest = 3071;

// Serves the connection; the caller closes the socket afterwards.
void ServeConnection(int socket, uint32_t clientAddress);
// Serves one complete request text (tests and the fuzz target): the part after reading.
// POST bodies beyond the text are read from the socket.
void ServeRequestText(int socket, uint32_t clientAddress, const char *request, int length);
// The static file a path names, canonicalised; empty when it is not a regular file
// under the installation's manager/ folder.
bool ResolveStaticFile(const char *path, char *out, int size);

}  // namespace klv::admin
