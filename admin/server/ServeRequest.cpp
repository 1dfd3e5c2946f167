/*
 * Serves one whole request of the administration web server. ServeConnection checks its size and
 * head, ServeRequestText splits the request line and picks the method, and Dispatch sends POSTs to
 * ServePost. GETs and HEADs pass authentication, then go to ServeStaticFile when the path has no
 * '?' and to ServePage otherwise. A HEAD runs the same path against a CHeadOnlyOutput descriptor,
 * and only the head of what was written goes to the client. Page requests are logged and checked
 * against the user's profile before the page table runs them; an accepted relayed POST is replayed
 * through CGINodegrid after its page is written.
 */
#include "admin/server/ServeRequest.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "admin/blockpages/BlockPages.h"
#include "admin/pages/MenuPages.h"
#include "admin/relay/ClusterRelay.h"
#include "admin/server/ActionLog.h"
#include "admin/server/HeadOnlyOutput.h"
#include "admin/server/PageTable.h"
#include "admin/server/ResultPages.h"
#include "foundation/net/BlockingSocket.h"
#include "foundation/system/ProgramSettings.h"
#include "foundation/text/Base64.h"
#include "foundation/text/TextHelpers.h"
#include "process/settings/ProcessSettings.h"
#include "web/accounts/ProfileManager.h"
#include "web/http/AnswerHead.h"
#include "web/http/Request.h"
#include "web/pages/HistoryEntry.h"
#include "web/pages/PageOutput.h"

using namespace klv::web;

const char kAnswer401[] =
    "HTTP/1.0 401 Unauthorized\r\nServer: KELVANE server manager\r\nContent-Type: "
    "text/html\r\nAccept-Ranges: bytes\r\nWWW-authenticate: basic realm=\"KELVANE server "
    "manager\"\r\nContent-Length: 73\r\n\r\n<html><body><h1>HTTP/1.0 401 Authentication "
    "required</h1></body></html>\r\n";
const char kAnswer403[] =
    "HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\nContent-Length: "
    "44\r\n\r\n<html><body><h1>Operation Not Allowed</h1>\r\n";
const char kAnswer404[] =
    "HTTP/1.0 404 Object not found\r\nServer: KELVANE server manager\r\nContent-Type: "
    "text/html\r\nAccept-Ranges: bytes\r\nContent-Length: 66\r\n\r\n<html><body><h1>HTTP/1.0 "
    "404 Object not found</h1></body></html>\r\n";
const char kAnswer500[] =
    "HTTP/1.0 500 Internal Server Error\r\nServer: KELVANE server manager\r\nContent-Type: "
    "text/html\r\nAccept-Ranges: bytes\r\nContent-Length: 71\r\n\r\n<html><body><h1>HTTP/1.0 "
    "500 Internal Server Error</h1></body></html>\r\n";
const char kAnswer405[] =
    "HTTP/1.0 405 Method Not Allowed\r\nServer: KELVANE server manager\r\nContent-Type: "
    "text/html\r\nAllow: GET\r\nContent-Length: 68\r\n\r\n<html><body><h1>HTTP/1.0 405 "
    "Method Not Allowed</h1></body></html>\r\n";
const char kAnswer501[] =
    "HTTP/1.0 501 Not Implemented\r\nServer: KELVANE server manager\r\nContent-Type: "
    "text/html\r\nAllow: GET, HEAD, POST\r\nContent-Length: 65\r\n\r\n<html><body><h1>HTTP/1.0 "
    "501 Not Implemented</h1></body></html>\r\n";

namespace klv::admin {

namespace {

// Longest Basic token accepted, in characters.
constexpr size_t kMaxToken = 1023;
constexpr char kContentLength[] = "Content-Length: ";

// present is set only once a token has decoded; user and password may still be empty.
struct Credentials {
  bool present = false;
  std::string user;
  std::string password;
};

// The Basic credentials of the header lines; absent when there is no header, no token
// or a token longer than 1,023 characters.
Credentials ReadCredentials(const std::string &request) {
  Credentials c;
  size_t headers = request.find("\r\n");
  if (headers == std::string::npos) return c;
  // The search starts after the request line, so text in the path cannot supply credentials.
  size_t at = request.find("Authorization: Basic", headers);
  if (at == std::string::npos) return c;
  size_t start = request.find_first_not_of(' ', at + strlen("Authorization: Basic"));
  if (start == std::string::npos) return c;
  // The token runs from the first non-blank after the header name to the next blank or line end.
  size_t end = request.find_first_of(" \r\n", start);
  std::string token = request.substr(start, end == std::string::npos ? end : end - start);
  if (token.empty() || token.size() > kMaxToken) return c;
  char *decoded = nullptr;
  CBase64Ctl base64;
  if (!base64.Decode(token.c_str(), decoded) || !decoded) return c;
  std::string text = decoded;
  delete[] decoded;
  // Without a colon, the whole decoded text is the user and the password is empty.
  size_t colon = text.find(':');
  c.present = true;
  c.user = text.substr(0, colon);
  c.password = colon == std::string::npos ? "" : text.substr(colon + 1);
  return c;
}

bool NeedsNoAccount(const char *path) {
  // These prefixes are served without credentials; "/cgi-bin/stop" also covers "/cgi-bin/stop2".
  static const char *const kOpen[] = {"/cgi-bin/stop",
                                      "/cgi-bin/get_queued_stop_page",
                                      "/cgi-bin/Estadisticas",
                                      "/cgi-bin/flushlogs",
                                      "/cgi-bin/contactenos",
                                      "/plantillas/estilos.css",
                                      "/stop/",
                                      "/favicon.ico"};
  for (const char *p : kOpen)
    if (StartsWithNoCase(path, p)) return true;
  return false;
}

// False when credentials are missing or wrong; the 401 answer has been written.
bool Authenticate(int socket, uint32_t clientAddress, const Credentials &c) {
  // A missing or undecodable header gets the 401 without a log line. Only a wrong user or password
  // is written to the action log, under the name given.
  if (!c.present) {
    WriteText(socket, kAnswer401);
    return false;
  }
  if (!g_ProfileManager.CheckUser(c.user.c_str(), c.password.c_str())) {
    LogAction("AUTHORIZATION FAILED", c.user.c_str(), clientAddress);
    WriteText(socket, kAnswer401);
    return false;
  }
  return true;
}

bool EndsWith(const char *path, const char *suffix) {
  size_t n = strlen(path), m = strlen(suffix);
  return n >= m && strcmp(path + n - m, suffix) == 0;
}

// Style sheets and the pages' shared script need their own types (a browser applies
// neither as text/html); every other file goes out as text/html, as it always has.
const char *StaticContentType(const char *path) {
  // The suffix test is case-sensitive, so ".CSS" goes out as text/html.
  if (EndsWith(path, ".css")) return "text/css";
  if (EndsWith(path, ".js")) return "text/javascript";
  return "text/html";
}

void ServeStaticFile(int socket, const char *path) {
  // Paths holding "../" or naming cgi-bin are refused before resolving, and ResolveStaticFile then
  // confines the rest to the manager directory. Every failure before the head is written answers
  // 404.
  if (strstr(path, "../") || strstr(path, "cgi-bin")) {
    WriteText(socket, kAnswer404);
    return;
  }
  char file[PATH_MAX];
  if (!ResolveStaticFile(path, file, sizeof file)) {
    WriteText(socket, kAnswer404);
    return;
  }
  FILE *in = fopen(file, "rbe");
  if (!in) {
    WriteText(socket, kAnswer404);
    return;
  }
  // guard closes the file on every return below.
  std::unique_ptr<FILE, int (*)(FILE *)> guard(in, fclose);
  struct stat st;
  if (fstat(fileno(in), &st) != 0) {
    WriteText(socket, kAnswer404);
    return;
  }
  // Content-Length is the size fstat reports for the open file.
  std::string header =
      std::string("HTTP/1.0 200 OK\r\nServer: KELVANE server manager\r\nContent-Type: ") +
      StaticContentType(path) + "\r\nAccept-Ranges: bytes\r\nContent-Length: " +
      std::to_string(static_cast<long long>(st.st_size)) + "\r\n\r\n";
  if (!WriteText(socket, header)) return;
  char piece[5000];
  size_t got;
  // Pieces are written until fread returns 0 or a write fails; after the head a failure just
  // stops.
  while ((got = fread(piece, 1, sizeof piece, in)) > 0)
    if (mywrite(socket, piece, static_cast<int>(got)) <= 0) return;
}

// The page compared with the profile's denied actions: the table entry the path
// selects, or the path itself.
std::string RightFor(const char *path) {
  // The right uses the table's spelling, so a path that differs from its entry in case or in
  // trailing characters is checked under the same right as that entry.
  const CPageEntry *entry = FindPageEntry(path);
  return entry ? std::string("/cgi-bin/") + entry->name : std::string(path);
}

// Precondition: path contains '?', since Dispatch calls this only then, so q is never null. The
// pages tested first run with no action log line and no profile check. Everything after them is
// logged with its query and then checked.
void ServePage(int socket, uint32_t clientAddress, char *path, bool open, const Credentials &c,
               bool head, klv::filter::CDecisionTables &tables) {
  // Nothing is logged either: nothing was done.
  if (head && PageChangesSomething(path)) {
    WriteText(socket, kAnswer405);
    return;
  }
  char *q = strchr(path, '?');
  char *query = q + 1;
  // stop2 is tested before stop, because the shorter prefix would also take it.
  if (StartsWithNoCase(path, "/cgi-bin/stop2")) return CGIStopRepetidos(query, socket);
  if (StartsWithNoCase(path, "/cgi-bin/stop")) return CGIStop(query, socket);
  if (StartsWithNoCase(path, "/cgi-bin/get_queued_stop_page")) {
    // The queued stop page is served only when cinfo.protocol is 6; otherwise the answer is 500.
    if (cinfo.protocol == 6)
      GetQueuedStopPage(query, socket);
    else
      WriteText(socket, kAnswer500);
    return;
  }
  if (StartsWithNoCase(path, "/cgi-bin/Estadisticas")) return Estadisticas(query, socket);
  if (StartsWithNoCase(path, "/cgi-bin/flushlogs")) return CGIFlushLogs(query, socket);

  // Open pages are logged with "-" as the user.
  const char *user = open ? nullptr : c.user.c_str();
  LogAction(path, user, clientAddress);
  *q = 0;
  // contactenos is allowed to everyone. Any other open page that reaches this point is refused
  // with 403, because an open request carries no credentials to check.
  bool allowed = StartsWithNoCase(path, "/cgi-bin/contactenos") ||
                 (!open && g_ProfileManager.CheckUserAction(c.user.c_str(), c.password.c_str(),
                                                            RightFor(path).c_str()));
  if (!allowed) {
    WriteText(socket, kAnswer403);
    return;
  }
  // SelectRequestedCGI writes its own 404 when nothing matches, so its result is not needed.
  SelectRequestedCGI(path, query, socket, tables);
}

// Only SaveLDAPPassword accepts a POST, and its fields come from the body instead of a query. The
// order is: body length, path, credentials, right, the page with its history entry in scope, and
// finally the relay.
void ServePost(int socket, uint32_t clientAddress, std::string &request, const char *path,
               klv::filter::CDecisionTables &tables) {
  int length = RequestBodyLength(request);
  if (length < 0) {
    WriteText(socket, kAnswer500);
    return;
  }
  // The end of the head exists here, because RequestBodyLength returns a length only after finding
  // "\r\n\r\n".
  size_t bodyAt = request.find("\r\n\r\n") + 4;
  // The connection ended before the body was whole.
  if (request.size() - bodyAt < static_cast<size_t>(length)) return;
  if (!StartsWithNoCase(path, "/cgi-bin/SaveLDAPPassword")) {
    WriteText(socket, kAnswer404);
    return;
  }
  Credentials c = ReadCredentials(request);
  if (!Authenticate(socket, clientAddress, c)) return;
  if (!g_ProfileManager.CheckUserAction(c.user.c_str(), c.password.c_str(),
                                        "/cgi-bin/SaveLDAPPassword")) {
    WriteText(socket, kAnswer403);
    return;
  }
  const CPageEntry *entry = FindPageEntry("/cgi-bin/SaveLDAPPassword");
  std::string body = request.substr(bodyAt, length);
  if (!entry || !entry->handler) {
    WriteText(socket, kAnswer404);
    return;
  }
  // The members get the body as it arrived, whatever the page did with its text.
  std::string received = body;
  bool relay;
  {
    // The history entry lives only while the handler writes, and its address is built from the
    // body as received.
    klv::web::CHistoryEntry result(ResultAddress(entry->name, received.c_str()));
    relay = entry->handler(&body[0], socket, tables);
  }
  // A replay needs both a relay name and the handler's acceptance.
  if (entry->relay && relay) CGINodegrid(&received[0], socket, entry->relay, nullptr);
}

// GET, HEAD (out: the head-only output) or POST.
void Dispatch(int out, uint32_t clientAddress, std::string &request, char *path, Method m,
              klv::filter::CDecisionTables &tables) {
  // A socket exception raised by a write ends the request without an answer, and the thrown object
  // is deleted; running out of memory answers 500.
  try {
    if (m == Method::kPost) return ServePost(out, clientAddress, request, path, tables);
    bool open = NeedsNoAccount(path);
    Credentials c;
    if (!open) {
      c = ReadCredentials(request);
      if (!Authenticate(out, clientAddress, c)) return;
    }
    // A path without '?' is a file; a path with one is a page.
    if (!strchr(path, '?'))
      ServeStaticFile(out, path);
    else
      ServePage(out, clientAddress, path, open, c, m == Method::kHead, tables);
  } catch (CBlockingSocketException *e) {
    delete e;
  } catch (const std::bad_alloc &) {
    // A copy of a table that a change makes found no memory: the change was not made.
    syslog(LOG_ERR, "ServeRequest: out of memory, request refused");
    WriteText(out, kAnswer500);
  }
}

}  // namespace

// Returns -1 when the head has no end, when there is no "Content-Length: " (searched
// case-sensitively, first occurrence), or when it appears only in the body. The largest accepted
// length is kMaxRequest - bodyAt - 4, so head plus body never exceed kMaxRequest bytes.
int RequestBodyLength(const std::string &request) {
  size_t bodyAt = request.find("\r\n\r\n");
  size_t lengthAt = request.find(kContentLength);
  if (bodyAt == std::string::npos || lengthAt == std::string::npos || lengthAt > bodyAt) return -1;
  // The number as the system always read it (blanks and a sign before the digits, anything
  // after them ignored), but whole: a value beyond any integer is refused, never wrapped.
  const char *digits = request.c_str() + lengthAt + strlen(kContentLength);
  char *end = nullptr;
  errno = 0;
  long long length = strtoll(digits, &end, 10);
  if (end == digits || errno == ERANGE || length < 0 ||
      length > static_cast<long long>(kMaxRequest) - static_cast<long long>(bodyAt) - 4)
    return -1;
  return static_cast<int>(length);
}

// Both the manager root and the wanted file go through realpath, so symbolic links and dot parts
// are resolved before the prefix test. The character after the root must be '/', so a sibling
// directory such as "manager2" fails. Any path ending in '/' serves the root's index.htm, and only
// a regular file whose name fits in size with its terminator is accepted.
bool ResolveStaticFile(const char *path, char *out, int size) {
  std::string manager = KlvInstallPath("manager");
  char root[PATH_MAX];
  if (!realpath(manager.c_str(), root)) return false;
  size_t n = strlen(path);
  std::string wanted = n > 0 && path[n - 1] == '/' ? manager + "/index.htm" : manager + path;
  char real[PATH_MAX];
  if (!realpath(wanted.c_str(), real)) return false;
  size_t rootLen = strlen(root);
  if (strncmp(real, root, rootLen) != 0 || real[rootLen] != '/') return false;
  struct stat st;
  if (stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (strlen(real) >= static_cast<size_t>(size)) return false;
  memcpy(out, real, strlen(real) + 1);
  return true;
}

void ServeRequestText(int socket, uint32_t clientAddress, const char *text, int length,
                      klv::filter::CDecisionTables &tables) {
  std::string request(text, length);
  // Parse cuts a terminated copy, so request keeps its original bytes for the credential and body
  // searches.
  std::vector<char> copy(request.begin(), request.end());
  copy.push_back(0);
  char *method = nullptr, *path = nullptr;
  if (!Parse(copy.data(), &method, &path)) {
    WriteText(socket, kAnswer500);
    return;
  }
  Method m = MethodOf(method);
  // Any method other than GET, HEAD and POST gets 501.
  if (m == Method::kOther) {
    WriteText(socket, kAnswer501);
    return;
  }
  if (m != Method::kHead) return Dispatch(socket, clientAddress, request, path, m, tables);
  // For a HEAD the page is written into the head-only output and only its head is sent. When that
  // output cannot be opened, only the head of the 500 answer goes out.
  CHeadOnlyOutput head;
  if (head.Fd() < 0) {
    WriteText(socket, CAnswerHead::Of(kAnswer500));
    return;
  }
  Dispatch(head.Fd(), clientAddress, request, path, m, tables);
  head.SendHead(socket);
}

void ServeConnection(int socket, uint32_t clientAddress, const std::string &request,
                     klv::filter::CDecisionTables &tables) {
  // A request beyond kMaxRequest, or one without the end of its head, gets the 500.
  if (request.size() > static_cast<size_t>(kMaxRequest) ||
      request.find("\r\n\r\n") == std::string::npos) {
    WriteText(socket, kAnswer500);
    return;
  }
  ServeRequestText(socket, clientAddress, request.data(), static_cast<int>(request.size()), tables);
}

}  // namespace klv::admin
