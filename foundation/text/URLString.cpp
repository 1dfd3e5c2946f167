/*
 * Splits a URL into new[] copies of its parts, owned by the object and freed by Free, the
 * destructor or the next Create. ExtraerPartes cuts a working copy: the fragment at '#', the query
 * at '?', the params at ';', then the scheme before "://", the path after the next '/', the user
 * and password before '@', and the port after ':'. The getters copy a part into a caller's buffer;
 * Path also squeezes its slashes. Cocinar decodes escapes and lower-cases parts in place.
 */
#include "foundation/text/URLString.h"

#include <string.h>

#include <new>

namespace {

// A new NUL-terminated copy of length bytes of text; null when memory runs out.
char *Dup(const char *text, size_t length) {
  char *copy = new (std::nothrow) char[length + 1];
  if (!copy) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

int CopyPart(const char *part, char *out, int size) {
  int length = part ? static_cast<int>(strlen(part)) : 0;
  // Without a buffer, the whole length comes back so a caller can size one; otherwise it is the
  // length copied, at most size - 1.
  if (!out || size <= 0) return length;
  int n = length < size - 1 ? length : size - 1;
  if (n > 0) memcpy(out, part, static_cast<size_t>(n));
  out[n] = '\0';
  return n;
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Nulling the pointer lets Free and ExtraerPartes release a part twice without harm.
void Release(char *&text) {
  delete[] text;
  text = nullptr;
}

}  // namespace

CURLString::CURLString() = default;

CURLString::~CURLString() {
  Free();
}

void CURLString::Free() {
  Release(m_szURL);
  Release(m_szScheme);
  Release(m_szUser);
  Release(m_szPassword);
  Release(m_szHost);
  Release(m_szPort);
  Release(m_szPath);
  Release(m_szParams);
  Release(m_szQuery);
  Release(m_szFragment);
  Release(m_szFileType);
  m_bQuery = false;
}

int CURLString::Create(const char *url) {
  Free();
  if (!url) return 1;
  m_szURL = Dup(url, strlen(url));
  if (!m_szURL) return 2;
  int result = ExtraerPartes();
  // A failed split (1 malformed, 2 out of memory) leaves the object empty, as after Free.
  if (result != 0) Free();
  return result;
}

int CURLString::ExtraerPartes() {
  if (!m_szURL) return 1;
  Release(m_szScheme);
  Release(m_szUser);
  Release(m_szPassword);
  Release(m_szHost);
  Release(m_szPort);
  Release(m_szPath);
  Release(m_szParams);
  Release(m_szQuery);
  Release(m_szFragment);
  Release(m_szFileType);
  m_bQuery = false;

  size_t length = strlen(m_szURL);
  char *work = Dup(m_szURL, length);
  if (!work) return 2;
  // The working copy is freed on every return, the early ones included.
  struct WorkGuard {
    char *p;
    ~WorkGuard() { delete[] p; }
  } guard{work};

  // Cuts the working text at the first sep (searched from start) and stores what
  // follows it in part (empty when absent). Returns whether sep was found.
  bool oom = false;
  // Every cut allocates its part, empty when sep is absent; a failed copy only sets oom, which is
  // checked after the cuts.
  auto cut = [&](char *start, char sep, char *&part) {
    char *at = strchr(start, sep);
    const char *after = at ? at + 1 : "";
    part = Dup(after, strlen(after));
    if (!part) oom = true;
    if (at) *at = '\0';
    return at != nullptr;
  };

  // '#' is cut first so a '?' inside the fragment stays there: "h/p?a#b?c" gives query "a" and
  // fragment "b?c".
  cut(work, '#', m_szFragment);
  // m_bQuery tells "h/p?" (empty query) apart from "h/p" (no query).
  m_bQuery = cut(work, '?', m_szQuery);
  cut(work, ';', m_szParams);
  if (oom) return 2;

  char *rest = work;
  // Without "://" the scheme stays null and reads back as empty.
  if (char *scheme = strstr(work, "://")) {
    m_szScheme = Dup(work, static_cast<size_t>(scheme - work));
    if (!m_szScheme) return 2;
    rest = scheme + 3;
  }
  // The path excludes its first '/': "a.com/x/y" gives host "a.com" and path "x/y".
  cut(rest, '/', m_szPath);
  if (oom) return 2;

  char *hostPart = rest;
  if (char *at = strchr(rest, '@')) {
    *at = '\0';
    hostPart = at + 1;
    // ":pw@host" is rejected, while ":@host" passes with an empty user and password.
    if (rest[0] == ':' && rest[1] != '\0') return 1;
    char *colon = strchr(rest, ':');
    const char *password = colon ? colon + 1 : "";
    m_szPassword = Dup(password, strlen(password));
    if (colon) *colon = '\0';
    m_szUser = Dup(rest, strlen(rest));
  } else {
    m_szUser = Dup("", 0);
    m_szPassword = Dup("", 0);
  }
  if (!m_szUser || !m_szPassword) return 2;

  if (hostPart[0] == ':') return 1;
  cut(hostPart, ':', m_szPort);
  m_szHost = Dup(hostPart, strlen(hostPart));
  if (oom || !m_szHost) return 2;
  if (m_szHost[0] == '\0') return 1;

  const char *type = "";
  // The type is what follows the path's last '.' after its last '/': "d/a.tar.GZ" gives "gz", and
  // "v1.2/f" gives "".
  for (size_t i = strlen(m_szPath); i > 0; --i) {
    char c = m_szPath[i - 1];
    if (c == '/') break;
    if (c == '.') {
      type = m_szPath + i;
      break;
    }
  }
  m_szFileType = Dup(type, strlen(type));
  if (!m_szFileType) return 2;
  for (char *p = m_szFileType; *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  return 0;
}

int CURLString::URL(char *out, int size) const {
  return CopyPart(m_szURL, out, size);
}
int CURLString::Scheme(char *out, int size) const {
  return CopyPart(m_szScheme, out, size);
}
int CURLString::User(char *out, int size) const {
  return CopyPart(m_szUser, out, size);
}
int CURLString::Password(char *out, int size) const {
  return CopyPart(m_szPassword, out, size);
}
int CURLString::Host(char *out, int size) const {
  return CopyPart(m_szHost, out, size);
}
int CURLString::Port(char *out, int size) const {
  return CopyPart(m_szPort, out, size);
}
int CURLString::Params(char *out, int size) const {
  return CopyPart(m_szParams, out, size);
}
int CURLString::Query(char *out, int size) const {
  return CopyPart(m_szQuery, out, size);
}
int CURLString::Fragment(char *out, int size) const {
  return CopyPart(m_szFragment, out, size);
}
int CURLString::FileType(char *out, int size) const {
  return CopyPart(m_szFileType, out, size);
}

int CURLString::Path(char *out, int size) const {
  // With no buffer, the length is that of the path before its slashes are squeezed.
  if (!out || size <= 0) return CopyPart(m_szPath, out, size);
  int length = CopyPart(m_szPath, out, size);
  ComprobarPath(out, length);
  return length;
}

int CURLString::Cocinar() {
  if (!m_szURL) return 0;
  char *parts[] = {m_szURL,  m_szScheme, m_szUser,   m_szPassword, m_szHost,
                   m_szPort, m_szPath,   m_szParams, m_szQuery,    m_szFragment};
  int result = 0;
  for (char *part : parts) {
    int r = CocinarParte(part);
    // The largest part result wins; the file type is not processed.
    if (r > result) result = r;
  }
  return result;
}

int CURLString::CocinarParte(char *text) {
  if (!text) return 0;
  int result = 0;
  const unsigned char *in = reinterpret_cast<unsigned char *>(text);
  char *out = text;
  while (*in) {
    if (*in == '%') {
      int high = HexValue(in[1]);
      int low = high >= 0 ? HexValue(in[2]) : -1;
      if (low >= 0) {
        *out++ = static_cast<char>(high * 16 + low);
        in += 3;
        // The result becomes 1 once an escape is decoded and 2 once a '%' lacks two hex digits;
        // decoded bytes are not lower-cased, so "%41B" becomes "Ab" and "%4G" becomes "%4g".
        if (result < 1) result = 1;
      } else {
        *out++ = '%';
        ++in;
        result = 2;
      }
      continue;
    }
    unsigned char c = *in++;
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    *out++ = static_cast<char>(c);
  }
  *out = '\0';
  return result;
}

void CURLString::ComprobarPath(char *path, int &length) {
  if (!path) {
    length = 0;
    return;
  }
  const char *in = path;
  while (*in == '/') ++in;
  char *out = path;
  for (; *in; ++in) {
    // After the leading slashes are dropped, runs of '/' shrink to one: "//a///b/" becomes "a/b/".
    if (*in == '/' && out > path && out[-1] == '/') continue;
    *out++ = *in;
  }
  *out = '\0';
  length = static_cast<int>(out - path);
}
