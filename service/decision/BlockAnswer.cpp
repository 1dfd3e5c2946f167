#include "service/decision/BlockAnswer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>

#include "filter/blocking/Blockings.h"
#include "filter/rules/Request.h"
#include "filter/urldb/URL.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/crypto/UriCode.h"
#include "foundation/system/Clock.h"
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

// printf into a std::string.
template <typename... Args>
std::string Format(const char *format, Args... args) {
  int n = snprintf(nullptr, 0, format, args...);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  snprintf(&out[0], out.size(), format, args...);
  out.resize(static_cast<size_t>(n));
  return out;
}

// Appends a query value with control bytes, DEL and the characters that end an attribute
// or a tag written as %XX; blanks stay (they become '+' with the whole query). Runs that
// need no escape go in whole.
void AppendEscaped(std::string &out, const char *text) {
  static const char kHex[] = "0123456789ABCDEF";
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : "");
  while (*p) {
    const unsigned char *run = p;
    for (unsigned char c = *p;
         c >= 0x20 && c != 0x7f && c != '"' && c != '<' && c != '>' && c != '\'' && c != '`';
         c = *++p) {
    }
    out.append(reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
    if (!*p) break;
    const char escape[3] = {'%', kHex[*p >> 4], kHex[*p & 15]};
    out.append(escape, 3);
    ++p;
  }
}

std::string Cut(std::string text, size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

// The daemon's own page on this host, or on the loopback address when this host's
// address cannot be found (no outside server is assumed).
std::string OwnPage(const char *path) {
  char host[1024];
  char ip[16];
  if (g_Config.GetLocalIP(ip) && ip[0] && g_Config.GetLocalHost(host))
    return Format("%s:%d%s", host, g_WebPort, path);
  return Format("http://127.0.0.1:%d%s", g_WebPort, path);
}

// Whether a configured block-page address names the daemon's own page: "local", or no
// address at all (a settings page saved with the field left empty), which as an address
// would send the browser back to the page it asked for, over and over.
bool IsOwnPage(const char *address) {
  return !address[0] || strcmp(address, "local") == 0;
}

std::string BlockPageAddress() {
  std::string url = g_Config.Current().stop_url;
  if (IsOwnPage(url.c_str())) return OwnPage("/cgi-bin/stop");
  return Cut(url, kAddressMax);
}

std::string RepeatedAttemptsAddress() {
  char stop[1024] = "";
  g_BlockingConfig.GetStopURL(stop, sizeof(stop));
  if (IsOwnPage(stop))
    return Cut(OwnPage("/cgi-bin/stop2") + "?LANG=" + g_Config.GetDefLang(), kAddressMax);
  return Cut(stop, kAddressMax);
}

// The block-page redirect query of a request, blanks turned into '+'.
bool BlockQuery(CRequest *request, const char *rule, std::string &query) {
  char categories[1025];
  GetStringCategorias(request, categories);
  std::string cat(3 * strlen(categories) + 1, '\0');
  EncoderISO8859_1(reinterpret_cast<const unsigned char *>(categories),
                   reinterpret_cast<unsigned char *>(&cat[0]));
  cat.resize(strlen(cat.c_str()));
  std::string file = request->filetype[0] ? Cut(request->filetype, 1022) : "-";

  if (!g_DistFile || !g_DistFile->isLoaded()) return false;
  // The code is the update request id of this moment, made by the one formatter the
  // update client uses too. The id changes seldom, and its code is the same for the same
  // id and key: the last one is kept per thread.
  struct CodeOfId {
    std::string key, id, code;
  };
  thread_local CodeOfId last;
  std::string id = g_DistFile->RequestId(KlvNow(), g_szVersion);
  const std::string &key = KlvKeys().package;
  if (last.code.empty() || last.id != id || last.key != key) {
    UriCode coder(key.c_str());
    last.code = coder.encode(id.c_str());
    last.id = id;
    last.key = key;
  }
  const std::string &code = last.code;

  // Built in place: every denied request makes one.
  query = BlockPageAddress();
  query.reserve(query.size() + 256 + strlen(request->url));
  query += "?CAT=[";
  AppendEscaped(query, cat.c_str());
  query += "]&RULE=[";
  AppendEscaped(query, rule);
  query += "]&DATETIME=[";
  AppendEscaped(query, request->date);
  query += "]&FILE=";
  AppendEscaped(query, file.c_str());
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
  for (char &c : query)
    if (c == ' ') c = '+';
  return true;
}

// The answers are put together piece by piece: every denied request makes one, and
// printf, which measured and then wrote the long address twice over, cost about as much
// as a whole decision. An address counts up to its first NUL, as printf's %s took it.
std::string PageAnswer(const std::string &address, size_t bodyMax) {
  std::string body = "<meta http-equiv=\"refresh\" content=\"0; url=";
  body += address.c_str();
  body += "\">\r\n<html><body></body></html>\r\n";
  body = Cut(std::move(body), bodyMax);
  std::string answer =
      "HTTP/1.0 200 OK\r\nPragma: no-cache\r\nCache-Control: no-cache\r\nContent-Length: ";
  answer += std::to_string(body.size());
  answer += "\r\nContent-Type: text/html\r\n\r\n";
  answer += body;
  return answer;
}

std::string RedirectAnswer(const std::string &address, int seconds) {
  std::string answer = "HTTP/1.0 302 Object moved\r\nLocation: ";
  answer += address.c_str();
  answer += "\r\nContent-Type: text/html\r\n\r\n<meta http-equiv=\"refresh\" content=\"";
  answer += std::to_string(seconds);
  answer += "; url=";
  answer += address.c_str();
  answer += "\">\r\n<body></body>\r\n";
  return answer;
}

std::string BareRedirect(const std::string &address) {
  std::string answer = "HTTP/1.0 302 Moved\r\nLocation: ";
  answer += address.c_str();
  answer += "\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n\r\n";
  return answer;
}

bool PixOrBm() {
  return cinfo.protocol == kProtocolPix || cinfo.protocol == kProtocolBm;
}

void QueueUnderBm(const std::string &answer) {
  if (cinfo.protocol != kProtocolBm) return;
  URLQueue::CURL entry(answer.c_str());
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
    text = Cut(text, kAddressMax);
  }
  return key.Create(text.c_str()) == 0;
}

}  // namespace
}  // namespace klv::service

using namespace klv::service;

void StopWithURL(CRequest *request, const char *rule, char *out, int status) {
  if (!request || !out) return;
  std::string query;
  if (!BlockQuery(request, rule ? rule : "-", query)) return;
  query = Cut(query, kAnswerMax);
  std::string answer;
  if (status == 302)
    answer = PixOrBm() ? BareRedirect(query) : RedirectAnswer(query, 4);
  else
    answer = PageAnswer(query, kBodyMax);
  CopyOut(out, answer);
  QueueUnderBm(Cut(answer, kAnswerMax));
}

char *StopWithURL(CRequest *request, const char *rule, int status) {
  if (!request) return nullptr;
  std::string query;
  if (!BlockQuery(request, rule ? rule : "-", query)) return nullptr;
  std::string answer;
  if (status == 302) {
    if (cinfo.protocol == kProtocolUfp)
      answer = query;
    else if (PixOrBm())
      answer = BareRedirect(query);
    else
      answer = RedirectAnswer(query, 0);
  } else {
    answer = PageAnswer(query, std::string::npos);
  }
  QueueUnderBm(answer);
  return MallocCopy(answer);
}

namespace {
std::string RepeatedAttemptsAnswer(int status, size_t bodyMax) {
  std::string address = RepeatedAttemptsAddress();
  if (status == 302) return PixOrBm() ? BareRedirect(address) : RedirectAnswer(address, 0);
  return PageAnswer(address, bodyMax);
}
}  // namespace

void StopPorIntentosRepetidosPage(char *out, int status) {
  if (!out) return;
  CopyOut(out, RepeatedAttemptsAnswer(status, kBodyMax));
}

char *StopPorIntentosRepetidosPage(int status) {
  return MallocCopy(RepeatedAttemptsAnswer(status, std::string::npos));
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

const CPageKeyCache &PageKeyOf(CPageKeyCache &cache, const char *source, bool hostOnly) {
  if (cache.filled && cache.source == source) return cache;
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

}  // namespace

bool IsBlockingPage(CRequest *request) {
  if (!request) return false;
  const CRequest::CUrlParts &asked = request->UrlParts();
  if (!asked.ok || !asked.keyOk) return false;
  // The calling thread's copy of the settings: nothing below makes it again.
  const char *page = g_Config.Current().stop_url.c_str();
  char url[1024];
  if (IsOwnPage(page)) {
    if (!g_Config.GetLocalUrl(url)) return false;
    page = url;
  }
  thread_local CPageKeyCache cache;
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
