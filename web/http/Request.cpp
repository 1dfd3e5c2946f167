/*
 * Reads the parts of a request from the caller's text: query fields by name, the request line's
 * method and path (cut in place), the method word, and an address's dotted form.
 */
#include "web/http/Request.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

const char *FindInput(const char *query, const char *name) {
  if (!query || !name) return nullptr;
  size_t n = strlen(name);
  if (n == 0) return nullptr;
  // ++p resumes one byte past a rejected hit: for "xid=1&id=2" and name "id", the hit inside "xid"
  // is skipped and "2" is returned.
  for (const char *p = query; (p = strstr(p, name)) != nullptr; ++p) {
    bool atStart = p == query || p[-1] == '&' || p[-1] == '?';
    if (atStart && p[n] == '=') return p + n + 1;
  }
  return nullptr;
}

bool GetInput(const char *query, const char *name, char *value) {
  const char *v = value ? FindInput(query, name) : nullptr;
  if (!v) return false;
  size_t len = strcspn(v, "&");
  if (len > 1023) len = 1023;
  memcpy(value, v, len);
  value[len] = 0;
  return true;
}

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
  return sprintf(text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

namespace klv::web {

bool StartsWithNoCase(const char *text, const char *prefix) {
  return text && prefix && strncasecmp(text, prefix, strlen(prefix)) == 0;
}

Method MethodOf(const char *word) {
  if (!word) return Method::kOther;
  if (strcasecmp(word, "GET") == 0) return Method::kGet;
  if (strcasecmp(word, "HEAD") == 0) return Method::kHead;
  if (strcasecmp(word, "POST") == 0) return Method::kPost;
  return Method::kOther;
}

}  // namespace klv::web
