#include "filter/rules/Request.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filter/categories/CategorySet.h"
#include "filter/rules/DecisionTables.h"
#include "filter/rules/LocalTime.h"
#include "foundation/system/Clock.h"
#include "foundation/text/CopyBytes.h"
#include "foundation/text/StrCase.h"
#include "foundation/text/URLString.h"

namespace {
const char *const szMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Copies at most 1,024 characters of src and a NUL into dst; returns their number.
size_t CopyBounded(char *dst, const char *src) {
  size_t n = strnlen(src, 1024);
  klv::CopyBytes(dst, src, n);
  dst[n] = '\0';
  return n;
}
}  // namespace

char *CHour::PrintHour() {
  snprintf(text, sizeof(text), "%02d:%02d", hour, minute);
  return text;
}

bool CHour::ScanfHour(const char *in) {
  if (!in) return false;
  int h = 0, m = 0;
  if (sscanf(in, "%2d:%2d", &h, &m) != 2) return false;
  hour = h;
  minute = m;
  return true;
}

CRequest::CRequest(const char *u, const char *usr, const char *address, const char *data, int len) {
  size_t urlLen = u ? strlen(u) : 0;
  url = urlLen < sizeof(m_urlInline) ? m_urlInline : new char[urlLen + 1];
  if (u) memcpy(url, u, urlLen);
  url[urlLen] = '\0';
  m_urlLen = urlLen;

  if (usr && *usr) {
    m_userLen = CopyLower(user, usr, 1024);
  } else {
    strcpy(user, "-");
    m_userLen = 1;
  }
  if (address && *address) {
    m_ipLen = CopyBounded(ip, address);
  } else {
    strcpy(ip, "0.0.0.0");
    m_ipLen = 7;
  }

  if (len < 0) len = 0;
  content =
      static_cast<size_t>(len) < sizeof(m_contentInline) ? m_contentInline : new char[len + 1];
  if (data && len > 0) memcpy(content, data, len);
  content[len] = '\0';

  weekday = 0;
  date[0] = '\0';
  UpToDateDateTime();

  filetype[0] = '\0';
  length = len;
  groups = nullptr;
}

CRequest::~CRequest() {
  if (url != m_urlInline) delete[] url;
  if (content != m_contentInline) delete[] content;
}

void CRequest::UpToDateDateTime() {
  m_time = KlvNow();
  // The time fields of one second, made once per second per thread: every request is
  // stamped, and requests come many to the second.
  struct Stamp {
    bool valid = false;
    time_t second = 0;
    CHour hour;
    int weekday = 0;
    char date[64];
    size_t dateLen = 0;
  };
  thread_local Stamp stamp;
  if (!stamp.valid || stamp.second != m_time) {
    struct tm t;
    klv::filter::LocalTime(m_time, t);
    stamp.hour.hour = t.tm_hour;
    stamp.hour.minute = t.tm_min;
    stamp.weekday = (t.tm_wday >= 0 && t.tm_wday <= 6) ? 1 << t.tm_wday : 0;
    int mon = (t.tm_mon >= 0 && t.tm_mon < 12) ? t.tm_mon : 0;
    snprintf(stamp.date, sizeof(stamp.date), "%02d/%s/%d:%02d:%02d:%02d", t.tm_mday, szMonths[mon],
             t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    stamp.dateLen = strlen(stamp.date);
    stamp.second = m_time;
    stamp.valid = true;
  }
  hour.hour = stamp.hour.hour;
  hour.minute = stamp.hour.minute;
  weekday = stamp.weekday;
  m_dateLen = stamp.dateLen;
  // The usual date (20 characters) goes as one copy of a size known here.
  if (stamp.dateLen < 32)
    memcpy(date, stamp.date, 32);
  else
    memcpy(date, stamp.date, stamp.dateLen + 1);
}

void CRequest::SetIp(const char *text) {
  m_ipLen = CopyBounded(ip, text ? text : "");
  m_ipState = 0;
}

void CRequest::SetUser(const char *text) {
  m_secondsCounted = false;
  m_userLen = CopyLower(user, text ? text : "", 1024);
}

void CRequest::KeepCategoriesText(const char *text) {
  CopyBounded(m_catText, text ? text : "");
  m_catTextKept = true;
}

void CRequest::SetFileType(const char *text) {
  CopyBounded(filetype, text ? text : "");
}

namespace {

constexpr size_t kMaxPart = 1023;

// Cuts text at the first sep: the text after it (or, when there is none, the empty text
// at text's end) is returned, found tells whether there was one, and cut gets the place
// where text now ends (the separator's, or text's end).
char *CutAt(char *text, char sep, bool *found = nullptr, char **cut = nullptr) {
  // One pass finds the separator or the text's end.
  char *at = strchrnul(text, sep);
  if (cut) *cut = at;
  if (found) *found = *at != '\0';
  if (*at == '\0') return at;
  *at = '\0';
  return at + 1;
}

// The first "://" of text, or null (strstr's answer, found from the ':'s).
char *SchemeEnd(char *text) {
  for (char *p = strchr(text, ':'); p; p = strchr(p + 1, ':'))
    if (p[1] == '/' && p[2] == '/') return p;
  return nullptr;
}

// What one pass over a URL of len bytes tells its split: whether it holds a '%' or an
// upper-case ASCII letter (only those bytes are changed by the decoding), whether it
// holds a cut of its own ('#', '?' or ';') and whether it holds a '@'. The usual URL holds
// none of them, so the split neither decodes its parts nor looks for those bytes again.
struct UrlBytes {
  bool decode = true;
  bool cuts = true;
  bool at = true;
};

UrlBytes ScanUrl(const char *text, size_t len) {
  UrlBytes found;
#if defined(__SSE2__)
  // Sixteen bytes at a time (the last sixteen read once more).
  if (len >= 16) {
    const __m128i kPercent = _mm_set1_epi8('%'), kA = _mm_set1_epi8('A'),
                  kLetters = _mm_set1_epi8(25), kHash = _mm_set1_epi8('#'),
                  kQuestion = _mm_set1_epi8('?'), kSemicolon = _mm_set1_epi8(';'),
                  kAt = _mm_set1_epi8('@');
    __m128i decode = _mm_setzero_si128(), cuts = decode, at = decode;
    auto scan16 = [&](size_t from) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + from));
      // 'A'..'Z' are the bytes whose distance from 'A' is at most 25.
      __m128i fromA = _mm_sub_epi8(v, kA);
      __m128i upper = _mm_cmpeq_epi8(_mm_min_epu8(fromA, kLetters), fromA);
      decode = _mm_or_si128(decode, _mm_or_si128(upper, _mm_cmpeq_epi8(v, kPercent)));
      cuts = _mm_or_si128(cuts, _mm_or_si128(_mm_cmpeq_epi8(v, kHash),
                                             _mm_or_si128(_mm_cmpeq_epi8(v, kQuestion),
                                                          _mm_cmpeq_epi8(v, kSemicolon))));
      at = _mm_or_si128(at, _mm_cmpeq_epi8(v, kAt));
    };
    size_t i = 0;
    for (; i + 16 <= len; i += 16) scan16(i);
    if (i < len) scan16(len - 16);
    found.decode = _mm_movemask_epi8(decode) != 0;
    found.cuts = _mm_movemask_epi8(cuts) != 0;
    found.at = _mm_movemask_epi8(at) != 0;
    return found;
  }
#endif
  // Elsewhere only the decoding's bytes are looked for: the split looks for the others.
  if (len < 8) {
    unsigned char any = 0;
    for (size_t i = 0; i < len; i++) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      any |= static_cast<unsigned char>((c == '%') | (static_cast<unsigned char>(c - 'A') < 26));
    }
    found.decode = any != 0;
    return found;
  }
  // A set bit for 'A'..'Z', or for a '%'.
  auto bits = [](uint64_t w) { return UpperCaseBits(w) | ByteBits(w, '%'); };
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    memcpy(&w, text + i, 8);
    any |= bits(w);
  }
  if (i < len) {
    uint64_t w;
    memcpy(&w, text + len - 8, 8);
    any |= bits(w);
  }
  found.decode = any != 0;
  return found;
}

// Whether a path of len bytes may need CURLString::ComprobarPath, which drops its leading
// '/'s and the second of two '/'s in a row: true when it begins with a '/' or holds two
// in a row (and now and then for a '/' followed by a '.', which ByteBits may take for a
// '/' too; ComprobarPath then changes nothing). Most paths have neither.
bool MayHaveDoubleSlash(const char *path, size_t len) {
  if (len == 0) return false;
  if (path[0] == '/') return true;
  if (len < 8) {
    for (size_t i = 1; i < len; i++)
      if (path[i] == '/' && path[i - 1] == '/') return true;
    return false;
  }
  // The high bit of each byte that is a '/' (or, after one, a '.').
  auto slashes = [](const char *at) {
    uint64_t w;
    memcpy(&w, at, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);  // byte i of the text in bits 8i..8i+7, as below
#endif
    return ByteBits(w, '/');
  };
  uint64_t previousTop = 0;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t s = slashes(path + i);
    // A pair inside the word, or the previous word's last byte and this one's first.
    if ((s & (s >> 8)) || (previousTop && (s & 0x80))) return true;
    previousTop = s >> 63;
  }
  if (i < len) {
    uint64_t s = slashes(path + len - 8);
    if (s & (s >> 8)) return true;
  }
  return false;
}

// Decodes a part in place as CURLString::Cocinar does (not when the URL holds nothing it
// would change), then cuts it to kMaxPart characters; returns its length. end is where
// the part ends before decoding (the cuts found it: no NUL lies before it).
size_t Cook(char *part, const char *end, bool decode) {
  size_t n;
  if (decode) {
    CURLString::CocinarParte(part);
    n = strnlen(part, kMaxPart);
  } else {
    n = static_cast<size_t>(end - part);
    if (n > kMaxPart) n = kMaxPart;
  }
  part[n] = '\0';
  return n;
}

// The split of CURLString::Create followed by its Cocinar, done in place in work (a copy
// of the URL that parts keeps, of len bytes): host, path, parameters, query and the file
// type (read before decoding, as CURLString keeps it) as parts' texts. False where Create
// fails.
bool SplitUrl(char *work, size_t len, CRequest::CUrlParts &parts) {
  const UrlBytes bytes = ScanUrl(work, len);
  const bool decode = bytes.decode;
  // Each part ends where the cut after it was made (or at the end of what holds it): its
  // length needs no count of its own.
  char *hashAt, *queryAt, *paramsAt, *portAt, *query, *params;
  if (bytes.cuts) {
    CutAt(work, '#', nullptr, &hashAt);
    query = CutAt(work, '?', &parts.hasQuery, &queryAt);
    params = CutAt(work, ';', nullptr, &paramsAt);
  } else {
    // Each cut would find the text's end.
    hashAt = queryAt = paramsAt = query = params = work + len;
    parts.hasQuery = false;
  }
  char *rest = work;
  if (char *scheme = SchemeEnd(work)) {
    *scheme = '\0';
    rest = scheme + 3;
  }
  char *path = CutAt(rest, '/');
  char *hostPart = rest;
  if (char *at = bytes.at ? strchr(rest, '@') : nullptr) {
    *at = '\0';
    hostPart = at + 1;
    if (rest[0] == ':' && rest[1] != '\0') return false;
  }
  if (hostPart[0] == ':') return false;
  CutAt(hostPart, ':', nullptr, &portAt);
  if (hostPart[0] == '\0') return false;

  const char *type = "";
  size_t typeLen = 0;
  const size_t pathWhole = static_cast<size_t>(paramsAt - path);
  for (size_t i = pathWhole; i > 0; --i) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') {
      type = path + i;
      typeLen = pathWhole - i;
      break;
    }
  }
  // Copied lower-cased; a short type (every usual one) without an allocation.
  if (typeLen > kMaxPart) typeLen = kMaxPart;
  char *fileType = parts.fileTypeShort;
  if (typeLen >= sizeof(parts.fileTypeShort)) {
    parts.fileTypeText.assign(typeLen, '\0');
    fileType = &parts.fileTypeText[0];
  }
  LowerInto(fileType, type, typeLen);
  fileType[typeLen] = '\0';

  size_t hostLen = Cook(hostPart, portAt, decode);
  // "example.net." is the host "example.net".
  if (hostLen > 0 && hostPart[hostLen - 1] == '.') hostPart[--hostLen] = '\0';
  int pathLen = static_cast<int>(Cook(path, paramsAt, decode));
  if (MayHaveDoubleSlash(path, static_cast<size_t>(pathLen)))
    CURLString::ComprobarPath(path, pathLen);
  parts.hostLen = static_cast<int>(hostLen);
  parts.pathLen = pathLen;
  parts.paramsLen = static_cast<int>(Cook(params, queryAt, decode));
  parts.queryLen = static_cast<int>(Cook(query, hashAt, decode));
  parts.host = hostPart;
  parts.path = path;
  parts.params = params;
  parts.query = query;
  parts.fileType = fileType;
  parts.plain = !decode;
  return true;
}

}  // namespace

void CRequest::MakeUrlParts() {
  m_partsMade = true;
  CUrlParts &p = m_parts;
  size_t urlLen = m_urlLen;
  char *work = p.shortText;
  if (urlLen < sizeof(p.shortText)) {
    klv::CopyBytes(work, url, urlLen + 1);
  } else {
    p.longText.assign(url, urlLen);
    work = &p.longText[0];
  }
  if (!SplitUrl(work, urlLen, p)) {
    p.host = p.path = p.params = p.query = p.fileType = "";
    p.hostLen = p.pathLen = p.paramsLen = p.queryLen = 0;
    p.hasQuery = false;
    return;
  }
  p.ok = true;
  // The key's text is put together in the key's own buffer and made into the key there.
  size_t hostLen = static_cast<size_t>(p.hostLen);
  char *key = p.keyText;
  size_t keyLen = hostLen;
  klv::CopyBytes(key, p.host, hostLen + 1);
  if (p.path[0] != '\0' && hostLen <= 1022) {
    // The path is cut to what is left of the key.
    size_t room = sizeof(p.keyText) - hostLen - 2;
    size_t n = static_cast<size_t>(p.pathLen) < room ? static_cast<size_t>(p.pathLen) : room;
    key[hostLen] = '/';
    klv::CopyBytes(key + hostLen + 1, p.path, n);
    keyLen = hostLen + 1 + n;
    key[keyLen] = '\0';
  }
  // A URL that needed no decoding held no upper-case letter: nor does its key.
  p.keyOk = p.key.Create(key, keyLen, key, static_cast<int>(sizeof(p.keyText)), !p.plain) == 0;
}

void CRequest::LearnCatTypes() {
  m_catTypes = m_tables ? m_tables->categories->TypesIn(cat) : 0;
  m_typesOf = cat;
  m_typesKnown = true;
}

namespace {

// The four numbers of a plain dotted address ("10.0.0.1": one to nine digits each, the
// last one followed by anything but a digit), as sscanf's "%d.%d.%d.%d" reads them; false
// for any other text, which sscanf itself then reads (signs, blanks, long numbers).
bool PlainFour(const char *text, int *o) {
  const char *p = text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && *p++ != '.') return false;
    int value = 0, digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
      if (digits == 9) return false;
      value = value * 10 + (*p - '0');
    }
    if (digits == 0) return false;
    o[i] = value;
  }
  return true;
}

}  // namespace

const int *CRequest::IpNumbers() {
  if (m_ipState == 0) {
    int *o = m_ipNumbers;
    // Every decision with an address rule reads the address: sscanf only for the rare texts
    // the plain reading leaves to it.
    bool four = PlainFour(ip, o) || sscanf(ip, "%d.%d.%d.%d", &o[0], &o[1], &o[2], &o[3]) == 4;
    m_ipState = four ? 1 : -1;
  }
  return m_ipState > 0 ? m_ipNumbers : nullptr;
}
