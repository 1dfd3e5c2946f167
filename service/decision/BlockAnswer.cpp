#include "service/decision/BlockAnswer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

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

// The bytes a query value writes as %XX: control bytes, DEL and the characters that end
// an attribute or a tag.
struct CEscapedBytes {
  bool escaped[256] = {};
  constexpr CEscapedBytes() {
    for (int c = 0; c < 0x20; ++c) escaped[c] = true;
    for (unsigned char c : "\x7f\"<>'`") escaped[c] = true;
  }
};
constexpr CEscapedBytes kEscaped;

// Appends a query value (up to its first NUL, at most max bytes) with the escaped bytes
// written as %XX; blanks stay (they become '+' with the whole query). Runs that need no
// escape go in whole.
void AppendEscaped(std::string &out, const char *text, size_t max = static_cast<size_t>(-1)) {
  static const char kHex[] = "0123456789ABCDEF";
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : "");
  const char *start = reinterpret_cast<const char *>(p);
  const unsigned char *end =
      p + (max == static_cast<size_t>(-1) ? strlen(start) : strnlen(start, max));
  while (p < end) {
    const unsigned char *run = p;
    while (p < end && !kEscaped.escaped[*p]) ++p;
    out.append(reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
    if (p == end) break;
    const char escape[3] = {'%', kHex[*p >> 4], kHex[*p & 15]};
    out.append(escape, 3);
    ++p;
  }
}

void CutTo(std::string &text, size_t max) {
  if (text.size() > max) text.resize(max);
}

// Appends the daemon's own page on this host, or on the loopback address when this
// host's address cannot be found (no outside server is assumed).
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
  // id and key: the last one is kept per thread.
  struct CodeOfId {
    std::string key, id, code;
  };
  thread_local CodeOfId last;
  g_DistFile->RequestId(KlvNow(), g_szVersion, id);
  const std::string &key = KlvKeys().package;
  if (last.code.empty() || last.id != id || last.key != key) {
    UriCode coder(key.c_str());
    last.code = coder.encode(id.c_str());
    last.id = id;
    last.key = key;
  }
  const std::string &code = last.code;

  BlockPageAddress(query);
  query.reserve(query.size() + 256 + strlen(request->url));
  query += "?CAT=[";
  AppendEscaped(query, reinterpret_cast<const char *>(cat));
  query += "]&RULE=[";
  AppendEscaped(query, rule);
  query += "]&DATETIME=[";
  AppendEscaped(query, request->date);
  query += "]&FILE=";
  AppendEscaped(query, file, 1022);
  query += "&CODE=";
  query += code;
  query += "&LANG=";
  AppendEscaped(query, g_Config.Current().def_lang.c_str());
  if (g_bSendIpUser) {
    query += "&IP=";
    AppendEscaped(query, request->ip);
    query += "&USER=";
    AppendEscaped(query, request->user);
  }
  query += "&URL=";
  AppendEscaped(query, request->url);
  for (size_t at = query.find(' '); at != std::string::npos; at = query.find(' ', at + 1))
    query[at] = '+';
  return true;
}

// The answers are put together piece by piece, written over answer: every denied request
// makes one, and printf, which measured and then wrote the long address twice over, cost
// about as much as a whole decision. An address counts up to its first NUL, as printf's
// %s took it.
void PageAnswer(const std::string &address, size_t bodyMax, std::string &answer) {
  static const char kBodyHead[] = "<meta http-equiv=\"refresh\" content=\"0; url=";
  static const char kBodyTail[] = "\">\r\n<html><body></body></html>\r\n";
  const size_t addressLen = strlen(address.c_str());
  size_t bodyLen = sizeof(kBodyHead) - 1 + addressLen + sizeof(kBodyTail) - 1;
  if (bodyLen > bodyMax) bodyLen = bodyMax;
  answer = "HTTP/1.0 200 OK\r\nPragma: no-cache\r\nCache-Control: no-cache\r\nContent-Length: ";
  klv::AppendNumber(answer, bodyLen);
  answer += "\r\nContent-Type: text/html\r\n\r\n";
  const size_t body = answer.size();
  answer.append(kBodyHead, sizeof(kBodyHead) - 1);
  answer.append(address.c_str(), addressLen);
  answer.append(kBodyTail, sizeof(kBodyTail) - 1);
  answer.resize(body + bodyLen);
}

void RedirectAnswer(const std::string &address, int seconds, std::string &answer) {
  answer = "HTTP/1.0 302 Object moved\r\nLocation: ";
  answer += address.c_str();
  answer += "\r\nContent-Type: text/html\r\n\r\n<meta http-equiv=\"refresh\" content=\"";
  klv::AppendNumber(answer, seconds);
  answer += "; url=";
  answer += address.c_str();
  answer += "\">\r\n<body></body>\r\n";
}

void BareRedirect(const std::string &address, std::string &answer) {
  answer = "HTTP/1.0 302 Moved\r\nLocation: ";
  answer += address.c_str();
  answer += "\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n\r\n";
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
