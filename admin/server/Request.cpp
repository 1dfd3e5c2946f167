/*
 * Shared request helpers of the administration server: the fixed error answers, a field look-up
 * over the raw query, an in-place split of the request line, dotted-decimal address text, and the
 * building and writing of action log lines. ActionLogLine depends only on its arguments and the
 * time passed in. LogAction adds the current time, hands the line to g_ActionLog and flushes after
 * each line. GetInput and Parse work on buffers the caller owns and keep no state.
 */
#include "admin/server/Request.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "admin/server/DaemonLinks.h"
#include "foundation/system/Clock.h"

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

bool GetInput(const char *query, const char *name, char *value) {
  if (!query || !name || !value) return false;
  size_t n = strlen(name);
  if (n == 0) return false;
  // Each strstr hit counts only when it starts a field and is followed by '='. For query
  // "a&xname=1&name=2" and name "name", the hit inside "xname" is skipped because 'x' precedes it,
  // and "2" is copied. After a rejected hit the search resumes one character later, so overlapping
  // matches are still tried.
  for (const char *p = query; (p = strstr(p, name)) != nullptr; ++p) {
    bool atStart = p == query || p[-1] == '&' || p[-1] == '?';
    if (!atStart || p[n] != '=') continue;
    const char *v = p + n + 1;
    size_t len = strcspn(v, "&");
    // The cap keeps the value plus its terminator within the 1,024 bytes the caller provides.
    if (len > 1023) len = 1023;
    memcpy(value, v, len);
    value[len] = 0;
    return true;
  }
  return false;
}

// For "GET /x HTTP/1.0" both blanks become terminators, leaving method "GET" and path "/x"; the
// text after the second blank stays unread. When either blank is missing, text is left unchanged.
bool Parse(char *text, char **method, char **path) {
  if (!text) return false;
  char *first = strchr(text, ' ');
  if (!first) return false;
  char *second = strchr(first + 1, ' ');
  if (!second) return false;
  *first = 0;
  *second = 0;
  if (method) *method = text;
  if (path) *path = first + 1;
  return true;
}

int LongToIp(uint32_t addressInNetworkOrder, char *text) {
  const unsigned char *b = reinterpret_cast<const unsigned char *>(&addressInNetworkOrder);
  // The bytes are read in memory order, which for network byte order is the written order, first
  // octet first.
  return sprintf(text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

namespace klv::admin {

bool StartsWithNoCase(const char *text, const char *prefix) {
  return text && prefix && strncasecmp(text, prefix, strlen(prefix)) == 0;
}

namespace {

const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Control characters would let a value start a forged line of actions.log.
std::string Printable(const std::string &text) {
  std::string out = text;
  for (char &c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

}  // namespace

// The query is split on '&' and each field is kept whole, followed by "<<". A field is dropped
// when the part before its first '=' holds "pass" in any case, so "Password=x" and "newpass=y"
// never reach the log. A path without '?' leaves fields as the single blank. For
// "/cgi-bin/a?x=1&pw=2", fields becomes " x=1<<pw=2<<".
std::string ActionLogLine(const char *pathAndQuery, const char *user, uint32_t clientAddress,
                          time_t now) {
  std::string whole = pathAndQuery ? pathAndQuery : "";
  size_t q = whole.find('?');
  std::string path = whole.substr(0, q);
  std::string fields = " ";
  if (q != std::string::npos) {
    std::string query = whole.substr(q + 1);
    size_t start = 0;
    for (;;) {
      size_t amp = query.find('&', start);
      // When amp is npos, npos is passed as the length, which takes the rest of the query. An
      // empty field between two '&' is kept as a bare "<<".
      std::string field = query.substr(start, amp == std::string::npos ? amp : amp - start);
      std::string name = field.substr(0, field.find('='));
      if (!strcasestr(name.c_str(), "pass")) fields += field + "<<";
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
  }
  char ip[16];
  LongToIp(clientAddress, ip);
  struct tm tm;
  localtime_r(&now, &tm);
  char date[64];
  // tm_mon % 12 keeps the index inside kMonths.
  snprintf(date, sizeof date, "%02d/%s/%d:%02d:%02d:%02d", tm.tm_mday, kMonths[tm.tm_mon % 12],
           tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line = "[" + Printable(user ? user : "-") + "] [" + ip + "] [" + date + "] [" +
                     Printable(path) + "] [" + Printable(fields) + "]\n";
  // The cut can remove the closing "]\n" of a long line.
  if (line.size() > 2047) line.resize(2047);
  return line;
}

}  // namespace klv::admin

void LogAction(const char *pathAndQuery, const char *user, uint32_t clientAddress) {
  if (!pathAndQuery) return;
  std::string line = klv::admin::ActionLogLine(pathAndQuery, user, clientAddress, KlvNow());
  g_ActionLog.Write(line.c_str());
  g_ActionLog.Flush();
}
