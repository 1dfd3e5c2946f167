// What one worker of the administration web server does with one request: the request
// (at most 3,071 bytes, with the body of a POST) has arrived whole before a worker takes
// it (CRequestArrival); the worker answers the block pages, counters, log flush and
// queued block answer without an account, authenticates every other request with Basic
// credentials against g_ProfileManager, writes the action log line, checks the profile's
// right for the page the table selects, and serves a static file of manager/ or
// dispatches the page. Only "/cgi-bin/SaveLDAPPassword" takes POST. HEAD is answered as
// GET without the body (CHeadOnlyOutput), except for a page that changes something
// (PageChangesSomething), which HEAD never runs: it gets the 405. Any other method gets
// the 501.
// No state of its own; runs in many workers at once.
#pragma once

#include <stdint.h>

#include <string>

namespace klv::filter {
class CDecisionTables;
}

// The fixed answers, byte for byte.
extern const char kAnswer401[];
extern const char kAnswer403[];
extern const char kAnswer404[];
extern const char kAnswer500[];
// HEAD of a page that changes something: only GET runs it.
extern const char kAnswer405[];
// A method other than GET, HEAD and POST.
extern const char kAnswer501[];

namespace klv::admin {

constexpr int kMaxRequest = 3071;

// Serves the request that arrived on the connection (at most kMaxRequest + 1 bytes: more
// than kMaxRequest gets the 500); the caller closes the socket afterwards. tables: the
// decision tables the pages show and change.
void ServeConnection(int socket, uint32_t clientAddress, const std::string &request,
                     klv::filter::CDecisionTables &tables);
// Serves one request text: the part after the arrival (tests and the fuzz target). A
// POST whose announced body is not all in the text is closed unanswered.
void ServeRequestText(int socket, uint32_t clientAddress, const char *request, int length,
                      klv::filter::CDecisionTables &tables);
// The body length that the "Content-Length: " line of a request's head announces; -1
// when the head is not complete or has no such line, or when the number is malformed,
// negative, too large for any integer, or makes head and body longer than kMaxRequest.
int RequestBodyLength(const std::string &request);
// The static file a path names, canonicalised; empty when it is not a regular file
// under the installation's manager/ folder.
bool ResolveStaticFile(const char *path, char *out, int size);

}  // namespace klv::admin
