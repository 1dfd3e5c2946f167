/*
 * Turns URLs typed by an administrator into the normalised key form. CURLString splits and
 * normalises the URL, the host, path, parameters and query are put back together within 1,023
 * characters, and CURL must then accept the result. The same file reads the nested ClasURL list of
 * the classification page and checks whether a URL fits on a list line.
 */
#include "admin/urls/UrlForms.h"

#include <stdio.h>
#include <string.h>

#include "admin/pages/PageForms.h"
#include "filter/urldb/URL.h"
#include "foundation/text/TextHelpers.h"
#include "foundation/text/URLString.h"
#include "web/http/Request.h"

namespace {

// Longest normalised URL.
constexpr size_t kMaxUrl = 1023;

// Copies one component through the given CURLString getter, using a buffer of four field sizes.
std::string Part(const CURLString &url, int (CURLString::*get)(char *, int) const) {
  char buf[klv::admin::kFieldSize * 4];
  (url.*get)(buf, sizeof buf);
  return buf;
}

}  // namespace

// For example, host "h", path "a" and query "q" give "h/a?q". With full and no path, "h?q" becomes
// "h/?q". Pieces are cut so the result never passes kMaxUrl.
bool PrepararURL(char *url, char *out, bool full) {
  if (!url || !out) return false;
  CURLString parts;
  if (parts.Create(url) != 0) return false;
  parts.Cocinar();
  std::string host = Part(parts, &CURLString::Host);
  if (host.size() > kMaxUrl) host.resize(kMaxUrl);
  std::string result = host;
  auto append = [&result](const std::string &piece) {
    size_t room = kMaxUrl - result.size();
    result.append(piece, 0, piece.size() < room ? piece.size() : room);
  };
  std::string path = Part(parts, &CURLString::Path);
  if (!path.empty() && host.size() <= kMaxUrl - 1) {
    append("/");
    append(path);
  }
  if (full) {
    std::string params = Part(parts, &CURLString::Params);
    std::string query = Part(parts, &CURLString::Query);
    if (!params.empty() && result.size() <= kMaxUrl - 1) {
      // A '/' is added when nothing has followed the host yet, so ';' and '?' always come after a
      // path slash.
      if (result.size() == host.size()) append("/");
      append(";");
      append(params);
    }
    // A query of 1,023 characters or more is dropped whole rather than cut, and then no bare '?'
    // is added either.
    if (!query.empty() && query.size() <= kMaxUrl - 1) {
      if (result.size() == host.size()) append("/");
      append("?");
      append(query);
    } else if (query.empty() && parts.HayQuery()) {
      if (result.size() == host.size()) append("/");
      append("?");
    }
  }
  CURL key;
  // A result that CURL refuses returns false and leaves out untouched. The copy includes the
  // terminator, at most 1,024 bytes.
  if (key.Create(result.c_str()) != 0) return false;
  memcpy(out, result.c_str(), result.size() + 1);
  return true;
}

namespace klv::admin {

std::vector<std::string> ReadClasURLList(const char *value) {
  std::vector<std::string> urls;
  if (!value) return urls;
  char list[kFieldSize];
  // A value longer than the field buffer is cut before it is decoded.
  snprintf(list, sizeof list, "%s", value);
  ParseEscape(list);
  for (int i = 0;; ++i) {
    char name[32], url[kFieldSize];
    snprintf(name, sizeof name, "ClasURL%d", i);
    if (!GetInput(list, name, url)) break;
    urls.push_back(DecodeInPlace(url) ? url : "");
  }
  return urls;
}

bool IsListableURL(const char *url) {
  if (!url || !*url) return false;
  for (const char *p = url; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // Rejects any byte up to the space or from DEL upward.
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

}  // namespace klv::admin
