/*
 * Reads fields from the administration request's query. cgigetval fixes the query text once per
 * process, scans its '&'-separated pairs and decodes the matching value through unescstring and
 * xctod. QueryWithoutPasswords rebuilds a query for the trace with password values cut. The fixed
 * text and its flag are the shared state, and ResetCgiQuery clears both.
 */
#include "cluster/nodegrid/QueryString.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

// The first cgigetval call sets this, and until ResetCgiQuery clears it, the query argument of
// later calls is ignored.
bool g_queryFixed = false;
std::string g_fixedQuery;

bool NameHoldsPass(const std::string &name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return lower.find("pass") != std::string::npos;
}

}  // namespace

int xctod(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 0;
}

char *unescstring(const char *src, int len, char *dst, int limit) {
  // Decoding writes at most len characters plus the '\0'; for example "a%41+b" (6 characters)
  // gives 4 bytes: a, byte 65, a blank, b.
  if (!src || !dst || len < 0 || len > limit + 1) return nullptr;
  int out = 0;
  for (int i = 0; i < len; ++i) {
    char c = src[i];
    if (c == '+') {
      dst[out++] = ' ';
    } else if (c == '%' && i + 2 < len) {
      int value = 16 * xctod(static_cast<unsigned char>(src[i + 1])) +
                  xctod(static_cast<unsigned char>(src[i + 2]));
      dst[out++] = static_cast<char>(value & 0xFF);
      i += 2;
    } else {
      dst[out++] = c;
    }
  }
  dst[out] = '\0';
  return dst;
}

char *cgigetval(const char *name, const char *query) {
  if (!g_queryFixed) {
    g_queryFixed = true;
    const char *source = query ? query : getenv("QUERY_STRING");
    g_fixedQuery = source ? source : "";
  }
  if (!name) return nullptr;
  size_t nameLength = strlen(name);
  const std::string &q = g_fixedQuery;
  size_t start = 0;
  // Using '<=' means an empty query, or a trailing '&', is still tried as one empty segment; the
  // '=' must fall inside the current segment and the name must fill everything before it.
  while (start <= q.size()) {
    size_t end = q.find('&', start);
    if (end == std::string::npos) end = q.size();
    size_t equals = q.find('=', start);
    if (equals != std::string::npos && equals < end && equals - start == nameLength &&
        q.compare(start, nameLength, name) == 0) {
      // The value runs from after '=' to the segment's end, and passing that length as limit keeps
      // unescstring's length check satisfied.
      int length = static_cast<int>(end - equals - 1);
      char *value = new char[length + 1];
      unescstring(q.c_str() + equals + 1, length, value, length);
      return value;
    }
    start = end + 1;
  }
  return nullptr;
}

namespace klv {
namespace cluster {

void ResetCgiQuery() {
  g_queryFixed = false;
  g_fixedQuery.clear();
}

std::string QueryWithoutPasswords(const std::string &query) {
  std::string out;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string field = query.substr(start, end - start);
    size_t equals = field.find('=');
    // Only the value is cut: "user=x&Password=y" becomes "user=x&Password="; a field without '='
    // stays whole.
    if (equals != std::string::npos && NameHoldsPass(field.substr(0, equals)))
      field.erase(equals + 1);
    out += field;
    if (end < query.size()) out += '&';
    start = end + 1;
  }
  return out;
}

}  // namespace cluster
}  // namespace klv
