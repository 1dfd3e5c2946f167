/*
 * Splits a URL into lower-cased parts and joins them into a normalised key text, m_coci: host,
 * path, object and extension, ';' params, '?' query, plus '*' for a wildcard. Create lower-cases a
 * copy into m_url, strips the wildcard '*', and parses the host and path. Build then joins the
 * parts and, when a '%' occurs, percent-decodes the joined text and each part in place.
 * CreateFromParts fills the same fields from pre-split parts, using a byte table to refuse parts
 * that Create would read differently. The remaining methods only read these fields.
 */
#include "filter/urldb/URLCoci.h"

#include <stdint.h>
#include <string.h>

#include <string>

#include "foundation/text/CopyBytes.h"

namespace {

// ASCII only; bytes above 'Z', UTF-8 bytes included, pass unchanged.
inline char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// -1 marks a non-hex digit, which CocinarParte treats as a malformed escape.
inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Copies at most cap bytes of src[0..len) and a NUL into dst (cap + 1 bytes).
inline int CopyCut(char *dst, int cap, const char *src, int len) {
  // A negative length copies nothing but still writes the NUL, so dst is always a valid text.
  if (len > cap) len = cap;
  if (len < 0) len = 0;
  klv::CopyBytes(dst, src, static_cast<size_t>(len));
  dst[len] = '\0';
  return len;
}

// Index of the first byte of s[from..len) equal to a or b (or c), or len.
inline int FindAny(const char *s, int from, int len, char a, char b, char c = '\0') {
  // A c of '\0' means only a and b are sought, since the test skips c when it is zero.
  for (int i = from; i < len; i++) {
    char x = s[i];
    if (x == a || x == b || (c && x == c)) return i;
  }
  return len;
}

inline int FindChar(const char *s, int from, int len, char c) {
  if (from >= len) return len;
  // The index returned counts from the start of s, not from from.
  const void *p = memchr(s + from, c, static_cast<size_t>(len - from));
  return p ? static_cast<int>(static_cast<const char *>(p) - s) : len;
}

// out must hold strlen(text) + 1 bytes; a null out only measures.
int CopyOut(char *out, const char *text) {
  int len = static_cast<int>(strlen(text));
  if (out) memcpy(out, text, static_cast<size_t>(len) + 1);
  return len;
}

// Appends text to the normalised text buffer, never beyond kMaxText.
inline void Append(char *buf, int &pos, const char *text, int len) {
  // Example: with pos at kMaxText - 2, a 5-byte text adds only 2 bytes. Callers then write a NUL
  // at pos, so these buffers need kMaxText + 1 bytes.
  if (len > CURLCoci::kMaxText - pos) len = CURLCoci::kMaxText - pos;
  if (len <= 0) return;
  klv::CopyBytes(buf + pos, text, static_cast<size_t>(len));
  pos += len;
}

// Appends one separator byte, never beyond kMaxText (every key joins several).
inline void Append(char *buf, int &pos, char c) {
  if (pos < CURLCoci::kMaxText) buf[pos++] = c;
}

// The bytes a part of CreateFromParts may not hold, one bit per part: Create would read
// them otherwise (lower-case or decode them, or end the part at them).
// kQueryMark marks the '?' that a host may hold but that ends the host of a look-up key.
enum : uint8_t {
  kNotInHost = 1,
  kNotInPath = 2,
  kNotInParams = 4,
  kNotInQuery = 8,
  kQueryMark = 16
};

struct CNotInParts {
  uint8_t of[256] = {};
  constexpr CNotInParts() {
    // Upper-case letters, NUL and '%' set every bit (0xFF), kQueryMark included, so any part
    // holding one is refused.
    for (int c = 'A'; c <= 'Z'; c++) of[c] = 0xFF;
    of[0] = 0xFF;  // a part is a text of its length
    of[static_cast<int>('%')] = 0xFF;
    // ':', '@' and '/' would make ParseHost or Create split the host into user, port or path.
    of[static_cast<int>(':')] = kNotInHost;
    of[static_cast<int>('@')] = kNotInHost;
    of[static_cast<int>('/')] = kNotInHost;
    // '#' would start a fragment inside the path, params or query.
    of[static_cast<int>('#')] = kNotInPath | kNotInParams | kNotInQuery;
    of[static_cast<int>(';')] = kNotInPath;
    // '?' would end the path or params and start a query; inside the host it is allowed, but it
    // sets kQueryMark.
    of[static_cast<int>('?')] = kNotInPath | kNotInParams | kQueryMark;
  }
};
constexpr CNotInParts kNotInParts;

// The bits of kNotInParts of the bytes of s[0..len), or'ed.
inline uint8_t NotInParts(const char *s, int len) {
  uint8_t bits = 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  // Example: "a?b" gives kNotInPath | kNotInParams | kQueryMark, and "aB" gives 0xFF.
  for (int i = 0; i < len; i++) bits |= kNotInParts.of[p[i]];
  return bits;
}

}  // namespace

CURLCoci::CURLCoci() {
  Clear();
}

// m_cociHostLen -1 means no host length is recorded for m_coci; only CreateFromParts sets a
// length.
void CURLCoci::Clear() {
  m_coci[0] = m_url[0] = m_scheme[0] = m_user[0] = m_password[0] = m_host[0] = '\0';
  m_port[0] = m_path[0] = m_object[0] = m_ext[0] = m_params[0] = m_query[0] = '\0';
  m_fragment[0] = '\0';
  m_cociLen = m_urlLen = m_hostLen = 0;
  m_cociHostLen = -1;
  m_wild = m_hasQuery = false;
}

int CURLCoci::PreCreate(const char *url) {
  Clear();
  if (!url) return 1;
  // Input longer than kMaxText bytes is cut there; m_url must hold kMaxText + 1 bytes for the NUL.
  int n = static_cast<int>(strnlen(url, kMaxText));
  const unsigned char *src = reinterpret_cast<const unsigned char *>(url);
  for (int i = 0; i < n; i++) {
    unsigned char c = src[i];
    // The unsigned subtraction tests 'A' to 'Z' in one step: '@' (64) wraps to 255 and 'a' (97)
    // gives 32, so both stay unchanged.
    m_url[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
  }
  m_url[n] = '\0';
  m_urlLen = n;
  return 0;
}

int CURLCoci::CreateFromListLine(const char *line, int len) {
  char cut[kMaxListLine + 1];
  int n = 0;
  // Stops at the first control byte (tab, CR and LF included), at any byte above 127, or after
  // kMaxListLine bytes; "a.com" followed by CR LF becomes "a.com".
  while (n < len && n < kMaxListLine) {
    uint8_t b = static_cast<uint8_t>(line[n]);
    if (b < 32 || b > 127) break;
    cut[n] = line[n];
    n++;
  }
  cut[n] = 0;
  return Create(cut);
}

int CURLCoci::Create(const char *url) {
  if (PreCreate(url) != 0) return 1;
  int len = m_urlLen;
  // The '*' leaves m_url while parsing and is put back after Build; meanwhile Join has appended it
  // to m_coci through m_wild.
  if (len > 0 && m_url[len - 1] == '*') {
    m_wild = true;
    m_url[--len] = '\0';
  }
  const char *s = m_url;
  int slash = FindChar(s, 0, len, '/');
  if (slash == len) {
    ParseHost(s, len);
  } else if (slash + 1 < len && s[slash + 1] == '/' && slash < 20) {
    int schemeLen = slash;
    if (schemeLen > 0 && s[schemeLen - 1] == ':') schemeLen--;
    CopyCut(m_scheme, kMaxScheme, s, schemeLen);
    int hostStart = slash + 2;
    int hostEnd = FindChar(s, hostStart, len, '/');
    ParseHost(s + hostStart, hostEnd - hostStart);
    if (hostEnd < len) ParsePath(s + hostEnd + 1, len - hostEnd - 1);
  } else {
    // A lone '/' splits host from path, as in "a.com/x".
    ParseHost(s, slash);
    ParsePath(s + slash + 1, len - slash - 1);
  }
  // The parts come from the lower-cased input: without a '%' there is nothing to
  // decode, and decoding would change nothing.
  Build(memchr(m_url, '%', static_cast<size_t>(len)) != nullptr);
  if (m_wild) {
    m_url[len] = '*';
    m_url[len + 1] = '\0';
  }
  return 0;
}

bool CURLCoci::CreateFromParts(const CParts &p, int maxLen) {
  if (maxLen > kMaxText) maxLen = kMaxText;
  bool query = p.hasQuery || p.queryLen > 0;
  bool afterHost = p.pathLen > 0 || p.paramsLen > 0 || query;
  // The length of the joined text. Example: host "a.com" (5), path "x/y" (3) and query "q=1" (3)
  // give 5 + 1 + 3 + 1 + 3 = 13, for "a.com/x/y?q=1".
  int len = p.hostLen + (afterHost ? 1 : 0) + p.pathLen + (p.paramsLen > 0 ? 1 : 0) + p.paramsLen +
            (query ? 1 : 0) + p.queryLen;
  // Refused: a text over maxLen, an empty or over-long host, a host ending in '.' (ParseHost would
  // drop that dot), and a path starting with '/'.
  if (len > maxLen || p.hostLen <= 0 || p.hostLen > kMaxPart || p.host[p.hostLen - 1] == '.' ||
      (p.pathLen > 0 && p.path[0] == '/'))
    return false;
  uint8_t hostBits, bits;
  // With p.plain, only an '@' in the host is checked and the byte table is skipped.
  if (p.plain) {
    hostBits = memchr(p.host, '@', static_cast<size_t>(p.hostLen)) ? kNotInHost : 0;
    bits = hostBits;
  } else {
    hostBits = NotInParts(p.host, p.hostLen);
    bits = (hostBits & kNotInHost) | (NotInParts(p.path, p.pathLen) & kNotInPath) |
           (NotInParts(p.params, p.paramsLen) & kNotInParams) |
           (NotInParts(p.query, p.queryLen) & kNotInQuery);
  }
  // The last byte of the joined text; a '*' there would make Create read a wildcard, so the parts
  // are refused.
  char last = query             ? (p.queryLen > 0 ? p.query[p.queryLen - 1] : '?')
              : p.paramsLen > 0 ? p.params[p.paramsLen - 1]
              : p.pathLen > 0   ? p.path[p.pathLen - 1]
              : afterHost       ? '/'
                                : p.host[p.hostLen - 1];
  if (bits != 0 || last == '*') return false;
  // The text itself, as Create keeps it.
  int pos = 0;
  Append(m_url, pos, p.host, p.hostLen);
  if (afterHost) Append(m_url, pos, '/');
  Append(m_url, pos, p.path, p.pathLen);
  if (p.paramsLen > 0) {
    Append(m_url, pos, ';');
    Append(m_url, pos, p.params, p.paramsLen);
  }
  if (query) {
    Append(m_url, pos, '?');
    Append(m_url, pos, p.query, p.queryLen);
  }
  m_url[pos] = '\0';
  m_urlLen = pos;
  m_scheme[0] = m_user[0] = m_password[0] = m_port[0] = m_fragment[0] = '\0';
  m_path[0] = m_object[0] = m_ext[0] = '\0';
  m_wild = false;
  m_hasQuery = query;
  // The parts hold no NUL (they are texts of their lengths): the lengths copied are the
  // texts' own.
  CPartLengths lengths;
  lengths.host = CopyCut(m_host, kMaxPart, p.host, p.hostLen);
  SplitPath(p.path, p.pathLen, &lengths);
  lengths.params = CopyCut(m_params, kMaxPart, p.params, p.paramsLen);
  lengths.query = CopyCut(m_query, kMaxPart, p.query, p.queryLen);
  // Unless a part was cut (or the path lost a '.' at its end), the normalised text is the
  // text itself, with a '/' after a lone host: copied, not joined again from the parts.
  int pathJoined = lengths.path + (lengths.path > 0 ? 1 : 0) + lengths.object +
                   (lengths.ext > 0 ? 1 + lengths.ext : 0);
  // Example: path "x/y." splits into path "x", object "y" and no extension, so pathJoined is 3,
  // not 4, and Join rebuilds "a.com/x/y". A lone host "a.com" joins to 0 bytes of path, is copied,
  // and gets its '/' as "a.com/".
  if (pathJoined == p.pathLen && lengths.params == p.paramsLen && lengths.query == p.queryLen) {
    klv::CopyBytes(m_coci, m_url, static_cast<size_t>(pos));
    if (!afterHost) m_coci[pos++] = '/';
    m_coci[pos] = '\0';
    m_cociLen = pos;
    m_hostLen = lengths.host;
  } else {
    Join(lengths);
  }
  // Only here does m_cociHostLen get a length; a host holding '?' (kQueryMark) gets -1 instead.
  m_cociHostLen = (hostBits & kQueryMark) ? -1 : lengths.host;
  return true;
}

void CURLCoci::ParseHost(const char *s, int len) {
  int i = FindAny(s, 0, len, ':', '@');
  int rest = 0;
  if (i < len && s[i] == '@') {
    CopyCut(m_user, kMaxPart, s, i);
    rest = i + 1;
  } else if (i < len) {
    int at = FindChar(s, i + 1, len, '@');
    if (at < len) {
      CopyCut(m_user, kMaxPart, s, i);
      CopyCut(m_password, kMaxPart, s + i + 1, at - i - 1);
      rest = at + 1;
    } else {
      int hostLen = CopyCut(m_host, kMaxPart, s, i);
      DropTrailingDot(hostLen);
      CopyCut(m_port, kMaxPort, s + i + 1, len - i - 1);
      return;
    }
  }
  int colon = FindChar(s, rest, len, ':');
  int hostLen = CopyCut(m_host, kMaxPart, s + rest, colon - rest);
  DropTrailingDot(hostLen);
  if (colon < len) CopyCut(m_port, kMaxPort, s + colon + 1, len - colon - 1);
}

// "example.net." names the same host as "example.net": one trailing dot goes, so that a
// URL written with it finds the entries of the host (and list entries written with it
// are found by URLs without it).
void CURLCoci::DropTrailingDot(int hostLen) {
  if (hostLen > 0 && m_host[hostLen - 1] == '.') m_host[hostLen - 1] = '\0';
}

// Example: "x;p?q#f" gives params "p", query "q" and fragment "f". A '?' marks a query even when
// nothing follows it, so "a.com/x?" keeps its '?' in m_coci.
void CURLCoci::ParsePath(const char *s, int len) {
  int k = FindAny(s, 0, len, '#', ';', '?');
  SplitPath(s, k);
  if (k >= len) return;
  if (s[k] == '#') {
    CopyCut(m_fragment, kMaxPart, s + k + 1, len - k - 1);
    return;
  }
  int q = k;  // position of '?' or '#' after the params, when any
  if (s[k] == ';') {
    q = FindAny(s, k + 1, len, '#', '?');
    CopyCut(m_params, kMaxPart, s + k + 1, q - k - 1);
    if (q >= len) return;
    if (s[q] == '#') {
      CopyCut(m_fragment, kMaxPart, s + q + 1, len - q - 1);
      return;
    }
  }
  // s[q] == '?'
  m_hasQuery = true;
  int hash = FindChar(s, q + 1, len, '#');
  CopyCut(m_query, kMaxPart, s + q + 1, hash - q - 1);
  if (hash < len) CopyCut(m_fragment, kMaxPart, s + hash + 1, len - hash - 1);
}

// Splits at the last '.' after the last '/'. Example: "a/b/c.tar.gz" gives path "a/b", object
// "c.tar" and extension "gz"; "a.b/c" gives path "a.b" and object "c". A leading '/' (j or i of 0)
// leaves the path empty.
void CURLCoci::SplitPath(const char *s, int len, CPartLengths *lengths) {
  int path = 0, object = 0, ext = 0;
  int i = len - 1;
  while (i >= 0 && s[i] != '.' && s[i] != '/') i--;
  if (i >= 0 && s[i] == '.') {
    ext = CopyCut(m_ext, kMaxPart, s + i + 1, len - i - 1);
    int j = i - 1;
    while (j >= 0 && s[j] != '/') j--;
    object = CopyCut(m_object, kMaxPart, s + j + 1, i - j - 1);
    if (j > 0) path = CopyCut(m_path, kMaxPart, s, j);
  } else {
    object = CopyCut(m_object, kMaxPart, s + i + 1, len - i - 1);
    if (i > 0) path = CopyCut(m_path, kMaxPart, s, i);
  }
  if (lengths) {
    lengths->path = path;
    lengths->object = object;
    lengths->ext = ext;
  }
}

// Decodes in place (the writer never passes the reader). Returns 0 when nothing was decoded, 1
// when an escape was decoded, and 2 when any '%' lacks two hex digits. Example: "A%41%zz" becomes
// "aA%zz" with status 2.
int CURLCoci::CocinarParte(char *text) {
  if (!text) return 0;
  int status = 0;
  const char *r = text;
  char *w = text;
  while (*r) {
    if (*r == '%') {
      int hi = HexValue(r[1]);
      int lo = hi >= 0 ? HexValue(r[2]) : -1;
      // r[2] is read only when r[1] is a hex digit, so a NUL right after '%' stops the test
      // without reading past it.
      if (lo >= 0) {
        *w++ = static_cast<char>(hi * 16 + lo);
        r += 3;
        if (status < 1) status = 1;
        continue;
      }
      status = 2;
      *w++ = *r++;
      continue;
    }
    *w++ = Lower(*r++);
  }
  *w = '\0';
  return status;
}

int CURLCoci::Cocinar() {
  return Build(true);
}

// Always writes a '/' after the host, even with no path or object, so host "a.com" alone gives
// "a.com/".
void CURLCoci::Join(const CPartLengths &len) {
  int pos = 0;
  Append(m_coci, pos, m_host, len.host);
  if (len.path > 0) {
    Append(m_coci, pos, '/');
    Append(m_coci, pos, m_path, len.path);
  }
  Append(m_coci, pos, '/');
  Append(m_coci, pos, m_object, len.object);
  if (len.ext > 0) {
    Append(m_coci, pos, '.');
    Append(m_coci, pos, m_ext, len.ext);
  }
  if (len.params > 0) {
    Append(m_coci, pos, ';');
    Append(m_coci, pos, m_params, len.params);
  }
  if (m_hasQuery) Append(m_coci, pos, '?');
  Append(m_coci, pos, m_query, len.query);
  if (m_wild) Append(m_coci, pos, '*');
  m_coci[pos] = '\0';
  m_cociLen = pos;
  m_hostLen = len.host;
  m_cociHostLen = -1;
}

// Lengths come from strlen because DropTrailingDot shortens m_host without keeping a length.
int CURLCoci::Build(bool decode) {
  CPartLengths len;
  len.host = static_cast<int>(strlen(m_host));
  len.path = static_cast<int>(strlen(m_path));
  len.object = static_cast<int>(strlen(m_object));
  len.ext = static_cast<int>(strlen(m_ext));
  len.params = static_cast<int>(strlen(m_params));
  len.query = static_cast<int>(strlen(m_query));
  Join(len);
  if (!decode) return 0;

  // Parts and m_coci are decoded one by one after joining; each escape shrinks from 3 bytes to 1,
  // so both lengths are measured again below.
  int worst = 0;
  char *parts[] = {m_coci, m_scheme, m_user, m_password, m_host,  m_port,
                   m_path, m_object, m_ext,  m_params,   m_query, m_fragment};
  for (char *p : parts) {
    int st = CocinarParte(p);
    if (st > worst) worst = st;
  }
  m_cociLen = static_cast<int>(strlen(m_coci));
  m_hostLen = static_cast<int>(strlen(m_host));
  return worst;
}

int CURLCoci::URLCoci(char *out) const {
  if (out) memcpy(out, m_coci, static_cast<size_t>(m_cociLen) + 1);
  return m_cociLen;
}

int CURLCoci::CociParentOffset(int n) const {
  if (n < 0) n = 0;
  // Walk the host from the right; after n + 1 labels, the next dot marks the cut.
  int dots = 0;
  for (int i = m_hostLen - 1; i >= 0; i--) {
    if (m_host[i] == '.') {
      if (++dots == n + 1) return i + 1 <= m_cociLen ? i + 1 : 0;
    }
  }
  return 0;
}

// With out null the whole length comes back, not the suffix's.
int CURLCoci::URLCoci(char *out, int n) const {
  if (!out) return m_cociLen;
  int off = CociParentOffset(n);
  int len = m_cociLen - off;
  memcpy(out, m_coci + off, static_cast<size_t>(len) + 1);
  return len;
}

int CURLCoci::URLCociNoSlash(char *out) const {
  bool cociSlashStar =
      m_cociLen >= 2 && m_coci[m_cociLen - 2] == '/' && m_coci[m_cociLen - 1] == '*';
  bool urlSlashStar = m_urlLen >= 2 && m_url[m_urlLen - 2] == '/' && m_url[m_urlLen - 1] == '*';
  if (!cociSlashStar || urlSlashStar) return URLCoci(out);
  if (out) {
    memcpy(out, m_coci, static_cast<size_t>(m_cociLen) - 2);
    out[m_cociLen - 2] = '*';
    out[m_cociLen - 1] = '\0';
  }
  return m_cociLen - 1;
}

int CURLCoci::URL(char *out) const {
  if (out) memcpy(out, m_url, static_cast<size_t>(m_urlLen) + 1);
  return m_urlLen;
}

int CURLCoci::Scheme(char *out) const {
  return CopyOut(out, m_scheme);
}
int CURLCoci::User(char *out) const {
  return CopyOut(out, m_user);
}
int CURLCoci::Password(char *out) const {
  return CopyOut(out, m_password);
}
int CURLCoci::Host(char *out) const {
  return CopyOut(out, m_host);
}
int CURLCoci::Port(char *out) const {
  return CopyOut(out, m_port);
}
int CURLCoci::Path(char *out) const {
  return CopyOut(out, m_path);
}
int CURLCoci::Object(char *out) const {
  return CopyOut(out, m_object);
}
int CURLCoci::Params(char *out) const {
  return CopyOut(out, m_params);
}
int CURLCoci::Query(char *out) const {
  return CopyOut(out, m_query);
}
int CURLCoci::Fragment(char *out) const {
  return CopyOut(out, m_fragment);
}
int CURLCoci::FileType(char *out) const {
  return CopyOut(out, m_ext);
}

bool CURLCoci::isFileText() const {
  static const char *const kTypes[] = {"php", "asp", "txt", "htm", "html", "js"};
  for (const char *t : kTypes) {
    if (strcmp(m_ext, t) == 0) return true;
  }
  return false;
}

bool CURLCoci::IsHostValidIP() const {
  const char *p = m_host;
  for (int group = 0; group < 4; group++) {
    if (group > 0) {
      if (*p != '.') return false;
      p++;
    }
    int digits = 0, value = 0;
    while (*p >= '0' && *p <= '9') {
      if (++digits > 3) return false;
      value = value * 10 + (*p - '0');
      p++;
    }
    if (digits == 0 || value > 255) return false;
  }
  return *p == '\0';
}

int CURLCoci::HostDepth() const {
  return numstrchr(m_host, '.');
}

int CURLCoci::ParentOffsets(int *offsets, int max) const {
  int dots = 0;
  for (int i = m_hostLen - 1; i >= 0; i--) {
    if (m_host[i] != '.') continue;
    if (dots < max) offsets[dots] = i + 1 <= m_cociLen ? i + 1 : 0;
    dots++;
  }
  return dots;
}

int CURLCoci::HostDepthLen(int n) const {
  if (n < 0) return 0;
  int label = 0;
  int end = m_hostLen;
  for (int i = m_hostLen - 1; i >= -1; i--) {
    if (i < 0 || m_host[i] == '.') {
      if (label == n) return end - i - 1;
      label++;
      end = i;
    }
  }
  return 0;
}

bool CURLCoci::IsExpression() const {
  const char *star = static_cast<const char *>(memchr(m_url, '*', static_cast<size_t>(m_urlLen)));
  if (!star) return false;
  int pos = static_cast<int>(star - m_url);
  if (pos < m_urlLen - 1) return true;
  return pos == m_hostLen;
}

// No object and no extension counts as root. Otherwise both must be listed: "index.html" is root;
// "index" and "page.html" are not.
bool CURLCoci::isRoot() const {
  if (!m_object[0] && !m_ext[0]) return true;
  static const char *const kObjects[] = {"default", "index", "main"};
  static const char *const kExts[] = {"htm", "html", "jsp", "cgi", "asp"};
  bool obj = false, ext = false;
  for (const char *o : kObjects) obj = obj || strcmp(m_object, o) == 0;
  for (const char *e : kExts) ext = ext || strcmp(m_ext, e) == 0;
  return obj && ext;
}

CURLCoci *CURLCoci::root() const {
  std::string text = m_host;
  if (m_path[0]) {
    text += '/';
    text += m_path;
  }
  text += "/*";
  CURLCoci *r = new CURLCoci;
  r->Create(text.c_str());
  return r;
}

CURLCoci *CURLCoci::getContainedURL() const {
  static const char *const kMarks[] = {"http://", "http", "www."};
  const char *sources[] = {m_path, m_query};
  for (const char *src : sources) {
    for (const char *mark : kMarks) {
      const char *found = strstr(src, mark);
      if (!found) continue;
      const char *end = strchr(found, '&');
      std::string text = end ? std::string(found, end) : std::string(found);
      CURLCoci *r = new CURLCoci;
      r->Create(text.c_str());
      return r;
    }
  }
  return nullptr;
}

// Example: "a.com/x/y/z.htm" has path "x/y" (2) plus the object, so 3; "a.com/" gives 0, and an
// empty URL gives -1.
int CURLCoci::PathDepth() const {
  if (!m_host[0] && !m_path[0] && !m_object[0]) return -1;
  if (!m_host[0]) return 0;
  int depth = m_path[0] ? numstrchr(m_path, '/') + 1 : 0;
  if (m_object[0]) depth++;
  return depth;
}

// Compares the first m_cociLen bytes of both normalised texts, a wildcard's trailing '*' included.
bool CURLCoci::Contains(const CURLCoci &other) const {
  if (strncmp(other.m_coci, m_coci, static_cast<size_t>(m_cociLen)) != 0) return false;
  if (!m_wild) return !other.m_wild;
  char next = other.m_coci[m_cociLen];
  return next == '\0' || next == '/';
}

// Compares the raw lower-cased texts m_url, which keep a wildcard's '*' at their end.
bool CURLCoci::Contained(const CURLCoci &other) const {
  if (!other.m_wild) return !m_wild && strcmp(m_url, other.m_url) == 0;
  if (strncmp(m_url, other.m_url, static_cast<size_t>(other.m_urlLen)) != 0) return false;
  char next = m_url[other.m_urlLen];
  return next == '\0' || next == '/';
}

// A null text counts as holding none.
int numstrchr(const char *text, int ch) {
  if (!text) return 0;
  int n = 0;
  for (; *text; text++) {
    if (*text == static_cast<char>(ch)) n++;
  }
  return n;
}
