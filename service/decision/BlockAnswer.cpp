#include "service/decision/BlockAnswer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filter/blocking/Blockings.h"
#include "filter/rules/Request.h"
#include "filter/urldb/URL.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/crypto/UriCode.h"
#include "foundation/system/Clock.h"
#include "foundation/text/AppendNumber.h"
#include "foundation/text/IsoUrlEncoder.h"
#include "foundation/text/TextHelpers.h"
#include "foundation/text/URLString.h"
#include "process/settings/Config.h"
#include "process/settings/ProcessSettings.h"
#include "service/decision/Categorisation.h"
#include "service/decision/URLQueue.h"
#include "updates/settings/DistFile.h"
#include "updates/settings/Updates.h"

namespace klv::service {
namespace {

constexpr int kProtocolPix = 5;
constexpr int kProtocolBm = 6;
constexpr int kProtocolUfp = 7;
constexpr size_t kAnswerMax = 2046;
constexpr size_t kBodyMax = 1927;
constexpr size_t kAddressMax = 1023;

// The texts one thread's answers are put together in, kept from one answer to the next
// so that an answer allocates nothing once they have grown (every denied request makes
// one); a text grown past 64 KiB is let go after the answer.
struct CAnswerTexts {
  std::string query, answer, id;
  void Trim() {
    for (std::string *text : {&query, &answer, &id})
      if (text->capacity() > kKeptText) std::string().swap(*text);
  }
  static constexpr size_t kKeptText = 64 * 1024;
};

CAnswerTexts &Texts() {
  thread_local CAnswerTexts texts;
  return texts;
}

// What a query value writes for each byte: the byte itself, %XX (control bytes, DEL and the
// characters that end an attribute or a tag) or '+' (a blank, as the whole query has them).
enum ByteWriting : unsigned char { kAsIs, kHexEscape, kPlus };
struct CByteWritings {
  ByteWriting of[256] = {};
  constexpr CByteWritings() {
    for (int c = 0; c < 0x20; ++c) of[c] = kHexEscape;
    for (unsigned char c : "\x7f\"<>'`") of[c] = kHexEscape;
    of[static_cast<unsigned char>(' ')] = kPlus;
  }
};
constexpr CByteWritings kWritings;

// Writes the byte c of a query value at out as kWritings says; returns the end.
char *WriteByte(char *out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  switch (kWritings.of[c]) {
    case kAsIs:
      *out = static_cast<char>(c);
      return out + 1;
    case kPlus:
      *out = '+';
      return out + 1;
    case kHexEscape:
      break;
  }
  out[0] = '%';
  out[1] = kHex[c >> 4];
  out[2] = kHex[c & 15];
  return out + 3;
}

// Writes the len bytes of a query value at out, which has room for three bytes per byte;
// returns the end. Every denied request writes its URL so: with SSE2 a run of sixteen
// bytes that needs no change is written as it is, at once.
char *WriteEscaped(char *out, const char *text, size_t len) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  const unsigned char *end = p + len;
#if defined(__SSE2__)
  // The bytes not kAsIs: up to the blank, '"', '\'', '<', '>', '`' and DEL.
  const __m128i kBlank = _mm_set1_epi8(' '), kQuote = _mm_set1_epi8('"'),
                kApostrophe = _mm_set1_epi8('\''), kLess = _mm_set1_epi8('<'),
                kGreater = _mm_set1_epi8('>'), kBackquote = _mm_set1_epi8('`'),
                kDel = _mm_set1_epi8(0x7f);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i marked = _mm_cmpeq_epi8(_mm_min_epu8(v, kBlank), v);
    marked = _mm_or_si128(marked,
                          _mm_or_si128(_mm_cmpeq_epi8(v, kQuote), _mm_cmpeq_epi8(v, kApostrophe)));
    marked =
        _mm_or_si128(marked, _mm_or_si128(_mm_cmpeq_epi8(v, kLess), _mm_cmpeq_epi8(v, kGreater)));
    marked =
        _mm_or_si128(marked, _mm_or_si128(_mm_cmpeq_epi8(v, kBackquote), _mm_cmpeq_epi8(v, kDel)));
    // All sixteen are stored; those from the first marked one on are written again.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
    const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(marked));
    if (bits == 0) {
      p += 16;
      out += 16;
      continue;
    }
    const unsigned plain = static_cast<unsigned>(__builtin_ctz(bits));
    out = WriteByte(out + plain, p[plain]);
    p += plain + 1;
  }
#endif
  for (; p < end; ++p) out = WriteByte(out, *p);
  return out;
}

// Writes a literal text (without its NUL) at out; returns the end.
template <size_t N>
char *WriteLiteral(char *out, const char (&literal)[N]) {
  memcpy(out, literal, N - 1);
  return out + N - 1;
}

char *WriteBytes(char *out, const char *text, size_t len) {
  memcpy(out, text, len);
  return out + len;
}

// Makes text from + room bytes long and returns where its byte from is, for writing
// pieces straight into it; Written then cuts it where the writing ended. An answer is a
// dozen pieces, and appending each one (its checks, for a text its length) cost more than
// writing them.
char *MakeRoom(std::string &text, size_t from, size_t room) {
  text.resize(from + room);
  return &text[from];
}

void Written(std::string &text, const char *end) {
  text.resize(static_cast<size_t>(end - text.data()));
}

// Turns the blanks of len bytes at text into '+', as the query has them.
void BlanksToPlus(char *text, size_t len) {
  char *end = text + len;
  for (char *blank = static_cast<char *>(memchr(text, ' ', len)); blank;
       blank = static_cast<char *>(memchr(blank + 1, ' ', static_cast<size_t>(end - blank - 1))))
    *blank = '+';
}

void CutTo(std::string &text, size_t max) {
  if (text.size() > max) text.resize(max);
}

// Appends the daemon's own page at the address its servers are reached on (the bound one,
// or this host's), or on the loopback address when this host's address cannot be found (no
// outside server is assumed).
void AppendOwnPage(std::string &out, const char *path) {
  char host[1024];
  char ip[16];
  if (g_Config.GetLocalIP(ip) && ip[0] && g_Config.GetLocalHost(host)) {
    out += host;
    out += ':';
  } else {
    out += "http://127.0.0.1:";
  }
  klv::AppendNumber(out, g_WebPort);
  out += path;
}

// Whether a configured block-page address names the daemon's own page: "local", or no
// address at all (a settings page saved with the field left empty), which as an address
// would send the browser back to the page it asked for, over and over.
bool IsOwnPage(const char *address) {
  return !address[0] || (address[0] == 'l' && strcmp(address, "local") == 0);
}

void BlockPageAddress(std::string &out) {
  out.clear();
  // The calling thread's copy of the settings, read before anything below asks for it.
  const std::string &url = g_Config.Current().stop_url;
  if (IsOwnPage(url.c_str())) return AppendOwnPage(out, "/cgi-bin/stop");
  out.assign(url, 0, kAddressMax);
}

void RepeatedAttemptsAddress(std::string &out) {
  char stop[1024] = "";
  g_BlockingConfig.GetStopURL(stop, sizeof(stop));
  out.clear();
  if (IsOwnPage(stop)) {
    AppendOwnPage(out, "/cgi-bin/stop2");
    out += "?LANG=";
    out += g_Config.GetDefLang();
    return CutTo(out, kAddressMax);
  }
  out.assign(stop, strnlen(stop, kAddressMax));
}

// The block-page redirect query of a request, blanks turned into '+', written over query;
// id is the text the update request id is made in.
bool BlockQuery(CRequest *request, const char *rule, std::string &query, std::string &id) {
  char categories[1025];
  GetStringCategorias(request, categories);
  unsigned char cat[3 * sizeof(categories) + 1];
  EncoderISO8859_1(reinterpret_cast<const unsigned char *>(categories), cat);
  const char *file = request->filetype[0] ? request->filetype : "-";

  if (!g_DistFile || !g_DistFile->isLoaded()) return false;
  // The code is the update request id of this moment, made by the one formatter the
  // update client uses too. The id changes seldom, and its code is the same for the same
  // id and key: the last one is kept per thread, its blanks already '+'.
  struct CodeOfId {
    std::string key, id, code;
  };
  thread_local CodeOfId last;
  g_DistFile->RequestId(KlvNow(), g_szVersion, id);
  const std::string &key = KlvKeys().package;
  if (last.code.empty() || last.id != id || last.key != key) {
    UriCode coder(key.c_str());
    last.code = coder.encode(id.c_str());
    BlanksToPlus(&last.code[0], last.code.size());
    last.id = id;
    last.key = key;
  }
  const std::string &code = last.code;

  BlockPageAddress(query);
  const size_t addressLen = query.size();
  BlanksToPlus(&query[0], addressLen);
  // Each value up to its first NUL (the file type within 1,022 bytes).
  const char *catText = reinterpret_cast<const char *>(cat);
  const char *lang = g_Config.Current().def_lang.c_str();
  const size_t catLen = strlen(catText), ruleLen = strlen(rule), dateLen = strlen(request->date),
               fileLen = strnlen(file, 1022), langLen = strlen(lang), urlLen = strlen(request->url);
  size_t ipLen = 0, userLen = 0;
  if (g_bSendIpUser) {
    ipLen = strlen(request->ip);
    userLen = strlen(request->user);
  }
  constexpr size_t kNames = 128;  // the field names and brackets
  char *at =
      MakeRoom(query, addressLen,
               kNames + code.size() +
                   3 * (catLen + ruleLen + dateLen + fileLen + langLen + ipLen + userLen + urlLen));
  at = WriteLiteral(at, "?CAT=[");
  at = WriteEscaped(at, catText, catLen);
  at = WriteLiteral(at, "]&RULE=[");
  at = WriteEscaped(at, rule, ruleLen);
  at = WriteLiteral(at, "]&DATETIME=[");
  at = WriteEscaped(at, request->date, dateLen);
  at = WriteLiteral(at, "]&FILE=");
  at = WriteEscaped(at, file, fileLen);
  at = WriteLiteral(at, "&CODE=");
  at = WriteBytes(at, code.data(), code.size());
  at = WriteLiteral(at, "&LANG=");
  at = WriteEscaped(at, lang, langLen);
  if (g_bSendIpUser) {
    at = WriteLiteral(at, "&IP=");
    at = WriteEscaped(at, request->ip, ipLen);
    at = WriteLiteral(at, "&USER=");
    at = WriteEscaped(at, request->user, userLen);
  }
  at = WriteLiteral(at, "&URL=");
  at = WriteEscaped(at, request->url, urlLen);
  Written(query, at);
  return true;
}

// The answers are written piece by piece into the thread's answer text: every denied
// request makes one, and printf, which measured and then wrote the long address twice
// over, cost about as much as a whole decision. An address counts up to its first NUL, as
// printf's %s took it.
void PageAnswer(const std::string &address, size_t bodyMax, std::string &answer) {
  static const char kBodyHead[] = "<meta http-equiv=\"refresh\" content=\"0; url=";
  static const char kBodyTail[] = "\">\r\n<html><body></body></html>\r\n";
  const size_t addressLen = strlen(address.c_str());
  const size_t wholeBody = sizeof(kBodyHead) - 1 + addressLen + sizeof(kBodyTail) - 1;
  const size_t bodyLen = wholeBody < bodyMax ? wholeBody : bodyMax;
  constexpr size_t kHeads = 160;  // the header lines and the length's digits
  char *at = MakeRoom(answer, 0, kHeads + wholeBody);
  at = WriteLiteral(at,
                    "HTTP/1.0 200 OK\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
                    "Content-Length: ");
  at = std::to_chars(at, at + 24, bodyLen).ptr;
  at = WriteLiteral(at, "\r\nContent-Type: text/html\r\n\r\n");
  // The whole body, then cut at bodyLen.
  char *const body = at;
  at = WriteLiteral(at, kBodyHead);
  at = WriteBytes(at, address.c_str(), addressLen);
  WriteLiteral(at, kBodyTail);
  Written(answer, body + bodyLen);
}

void RedirectAnswer(const std::string &address, int seconds, std::string &answer) {
  const size_t addressLen = strlen(address.c_str());
  constexpr size_t kRest = 160;  // the header lines, the page around the address and seconds
  char *at = MakeRoom(answer, 0, kRest + 2 * addressLen);
  at = WriteLiteral(at, "HTTP/1.0 302 Object moved\r\nLocation: ");
  at = WriteBytes(at, address.c_str(), addressLen);
  at = WriteLiteral(at,
                    "\r\nContent-Type: text/html\r\n\r\n<meta http-equiv=\"refresh\" content=\"");
  at = std::to_chars(at, at + 16, seconds).ptr;
  at = WriteLiteral(at, "; url=");
  at = WriteBytes(at, address.c_str(), addressLen);
  at = WriteLiteral(at, "\">\r\n<body></body>\r\n");
  Written(answer, at);
}

void BareRedirect(const std::string &address, std::string &answer) {
  const size_t addressLen = strlen(address.c_str());
  constexpr size_t kRest = 96;  // the header lines
  char *at = MakeRoom(answer, 0, kRest + addressLen);
  at = WriteLiteral(at, "HTTP/1.0 302 Moved\r\nLocation: ");
  at = WriteBytes(at, address.c_str(), addressLen);
  at = WriteLiteral(at, "\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n\r\n");
  Written(answer, at);
}

bool PixOrBm() {
  return cinfo.protocol == kProtocolPix || cinfo.protocol == kProtocolBm;
}

// The answer that sends the browser to address: a page that refreshes to it (its body cut
// at bodyMax), or for a 302 status a redirect (a bare one for PIX and BM, else with a page
// that refreshes after seconds).
void AnswerTo(const std::string &address, int status, size_t bodyMax, int seconds,
              std::string &answer) {
  if (status != 302)
    PageAnswer(address, bodyMax, answer);
  else if (PixOrBm())
    BareRedirect(address, answer);
  else
    RedirectAnswer(address, seconds, answer);
}

// Under BM the answer, within max characters, is queued.
void QueueUnderBm(const std::string &answer, size_t max) {
  if (cinfo.protocol != kProtocolBm) return;
  URLQueue::CURL entry(answer.substr(0, max).c_str());
  g_urlqueuetimeout.Insert(entry);
}

char *MallocCopy(const std::string &text) {
  char *copy = static_cast<char *>(malloc(text.size() + 1));
  if (copy) memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void CopyOut(char *out, const std::string &text) {
  size_t n = text.size() < kAnswerMax ? text.size() : kAnswerMax;
  memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The key under which block-page tests compare URLs: host (less one trailing '.') and
// path, within 1,023 characters.
bool PageKey(const char *url, CURL &key) {
  CURLString split;
  if (split.Create(url) != 0) return false;
  split.Cocinar();
  char host[1024], path[1024];
  split.Host(host, sizeof(host));
  std::string text = host;
  if (!text.empty() && text.back() == '.') text.pop_back();
  split.Path(path, sizeof(path));
  if (path[0] && text.size() < kAddressMax) {
    text += '/';
    text += path;
    CutTo(text, kAddressMax);
  }
  return key.Create(text.c_str()) == 0;
}

}  // namespace
}  // namespace klv::service

using namespace klv::service;

void StopWithURL(CRequest *request, const char *rule, char *out, int status) {
  if (!request || !out) return;
  CAnswerTexts &texts = Texts();
  if (!BlockQuery(request, rule ? rule : "-", texts.query, texts.id)) return;
  CutTo(texts.query, kAnswerMax);
  AnswerTo(texts.query, status, kBodyMax, 4, texts.answer);
  CopyOut(out, texts.answer);
  QueueUnderBm(texts.answer, kAnswerMax);
  texts.Trim();
}

char *StopWithURL(CRequest *request, const char *rule, int status) {
  if (!request) return nullptr;
  CAnswerTexts &texts = Texts();
  if (!BlockQuery(request, rule ? rule : "-", texts.query, texts.id)) return nullptr;
  if (status == 302 && cinfo.protocol == kProtocolUfp)
    texts.answer = texts.query;
  else
    AnswerTo(texts.query, status, std::string::npos, 0, texts.answer);
  QueueUnderBm(texts.answer, std::string::npos);
  char *copy = MallocCopy(texts.answer);
  texts.Trim();
  return copy;
}

namespace {
// The repeated-attempts answer, in the thread's answer text.
const std::string &RepeatedAttemptsAnswer(int status, size_t bodyMax) {
  CAnswerTexts &texts = Texts();
  RepeatedAttemptsAddress(texts.query);
  AnswerTo(texts.query, status, bodyMax, 0, texts.answer);
  return texts.answer;
}
}  // namespace

void StopPorIntentosRepetidosPage(char *out, int status) {
  if (!out) return;
  CopyOut(out, RepeatedAttemptsAnswer(status, kBodyMax));
  Texts().Trim();
}

char *StopPorIntentosRepetidosPage(int status) {
  char *copy = MallocCopy(RepeatedAttemptsAnswer(status, std::string::npos));
  Texts().Trim();
  return copy;
}

namespace {

// The key of a configured page, kept per thread and made again only when the
// configured text changes (every decision asks).
struct CPageKeyCache {
  bool filled = false;
  std::string source;
  bool ok = false;
  CURL key;
};

// Makes the key of source into the cache.
const CPageKeyCache &MakePageKey(CPageKeyCache &cache, const char *source, bool hostOnly) {
  cache.filled = true;
  cache.source = source;
  cache.ok = false;
  if (!hostOnly) {
    cache.ok = PageKey(source, cache.key);
    return cache;
  }
  CURLString split;
  if (split.Create(source) != 0) return cache;
  split.Cocinar();
  char host[1024];
  split.Host(host, sizeof(host));
  std::string text = host;
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text.size() + 2 <= kAddressMax) text += "/*";
  cache.ok = cache.key.Create(text.c_str()) == 0;
  return cache;
}

const CPageKeyCache &PageKeyOf(CPageKeyCache &cache, const char *source, bool hostOnly) {
  if (cache.filled && cache.source == source) return cache;
  return MakePageKey(cache, source, hostOnly);
}

// The same for a configured text held in a string (compared without reading its length).
const CPageKeyCache &PageKeyOf(CPageKeyCache &cache, const std::string &source, bool hostOnly) {
  if (cache.filled && cache.source == source) return cache;
  return MakePageKey(cache, source.c_str(), hostOnly);
}
}  // namespace

bool IsBlockingPage(CRequest *request) {
  if (!request) return false;
  const CRequest::CUrlParts &asked = request->UrlParts();
  if (!asked.ok || !asked.keyOk) return false;
  // The calling thread's copy of the settings: nothing below makes it again.
  const std::string &page = g_Config.Current().stop_url;
  thread_local CPageKeyCache cache;
  if (IsOwnPage(page.c_str())) {
    char url[1024];
    if (!g_Config.GetLocalUrl(url)) return false;
    const CPageKeyCache &local = PageKeyOf(cache, url, false);
    return local.ok && local.key.Contains(asked.key);
  }
  const CPageKeyCache &block = PageKeyOf(cache, page, false);
  return block.ok && block.key.Contains(asked.key);
}

bool IsIntentosRepetidosPage(CRequest *request) {
  if (!request) return false;
  const CRequest::CUrlParts &asked = request->UrlParts();
  if (!asked.ok || !asked.keyOk) return false;
  // Every decision asks: the text is copied out under the settings' lock only when it
  // changed since this thread last made its key (the version is read before the copy,
  // so a change during the copy makes the next call copy again).
  thread_local CPageKeyCache cache;
  thread_local bool made = false;
  thread_local unsigned version = 0;
  unsigned now = g_BlockingConfig.StopURLVersion();
  if (!made || now != version) {
    char stop[1024];  // GetStopURL always ends it
    g_BlockingConfig.GetStopURL(stop, sizeof(stop));
    PageKeyOf(cache, stop, true);
    made = true;
    version = now;
  }
  return cache.ok && cache.key.Contains(asked.key);
}
