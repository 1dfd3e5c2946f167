#include "service/icap/IcapHandlers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>

#include <charconv>

#include <memory>
#include <string>
#include <vector>

#include "foundation/containers/Buf.h"
#include "foundation/text/AppendNumber.h"
#include "foundation/text/Base64.h"
#include "process/settings/ProcessSettings.h"
#include "service/decision/RequestDecisions.h"
#include "service/icap/IcapMessages.h"

using klv::service::IRequestDecisions;
using klv::service::RegisteredDecisions;

namespace {

char *MallocCopy(const char *text, size_t n) {
  char *out = static_cast<char *>(malloc(n + 1));
  if (!out) return nullptr;
  memcpy(out, text, n);
  out[n] = 0;
  return out;
}

char *MallocCopy(const std::string &s) {
  return MallocCopy(s.data(), s.size());
}

char *NewCopy(const std::string &s) {
  char *out = new char[s.size() + 1];
  memcpy(out, s.data(), s.size());
  out[s.size()] = 0;
  return out;
}

void Fill(ca &answer, const std::string &s) {
  answer.text = MallocCopy(s);
  answer.len = answer.text ? static_cast<int>(s.size()) + 1 : 0;
}

// The value after label up to its CR LF as a span of text; false when label or the
// CR LF is missing.
bool TokenSpan(const char *label, const char *text, const char *&value, size_t &len) {
  if (!label || !text) return false;
  const char *p = strstr(text, label);
  if (!p) return false;
  p += strlen(label);
  const char *end = strstr(p, "\r\n");
  if (!end) return false;
  value = p;
  len = static_cast<size_t>(end - p);
  return true;
}

// The value after label up to its CR LF; empty when label or the CR LF is missing.
std::string Token(const char *label, const char *text) {
  const char *value;
  size_t len;
  return TokenSpan(label, text, value, len) ? std::string(value, len) : std::string();
}

// Token's value in out, reusing out's storage.
void AssignToken(const char *label, const char *text, std::string &out) {
  const char *value;
  size_t len;
  if (TokenSpan(label, text, value, len))
    out.assign(value, len);
  else
    out.clear();
}

// The URL of the encapsulated request in out: its target when absolute, else built from
// the Host header ("https://" for CONNECT); "http://com" without a request line.
void AssignUrlOf(const char *h, std::string &out) {
  const char *b1 = h ? strchr(h, ' ') : nullptr;
  const char *b2 = b1 ? strchr(b1 + 1, ' ') : nullptr;
  if (!b2) {
    out.assign("http://com");
    return;
  }
  const char *target = b1 + 1;
  size_t n = static_cast<size_t>(b2 - target);
  if ((n >= 4 && strncmp(target, "http", 4) == 0) || (n >= 3 && strncmp(target, "ftp", 3) == 0)) {
    out.assign(target, n);
    return;
  }
  if (strncmp(h, "CONNECT", 7) == 0) {
    out.assign("https://");
  } else {
    out.assign("http://");
    const char *host;
    size_t hostLen;
    if (TokenSpan("Host: ", h, host, hostLen)) out.append(host, hostLen);
  }
  out.append(target, n);
}

// Base64 value decoded; false when it cannot be decoded.
bool Decode(const std::string &value, std::string &out) {
  CBase64Ctl b64;
  char *decoded = nullptr;
  if (!b64.Decode(value.c_str(), decoded) || !decoded) return false;
  out = decoded;
  delete[] decoded;
  return true;
}

// Appends a chunk's size line: n in hexadecimal and CR LF.
void AppendChunkSize(std::string &out, size_t n) {
  klv::AppendNumber(out, n, 16);
  out.append("\r\n");
}

// Appends the Encapsulated header's last offset (the length of the encapsulated head
// before the body) and the blank line that ends the ICAP head.
void AppendLastOffset(std::string &out, size_t n) {
  klv::AppendNumber(out, n);
  out.append("\r\n\r\n");
}

// A decision's reply split at its first blank line, with the Content-Length line its
// head lacks. The replies are HTTP/1.0, whose body without a length ends only with the
// connection; a proxy that passes one on in a chunked reply of its own then ends that
// reply without its last chunk, and the browser sees the block page cut short.
class CReplyHead {
 public:
  CReplyHead(const char *reply, size_t len) : m_reply(reply) {
    const void *blank = memmem(reply, len, "\r\n\r\n", 4);
    m_headLen = blank ? static_cast<size_t>(static_cast<const char *>(blank) - reply) + 4 : len;
    m_bodyLen = len - m_headLen;
    if (!blank || NamesLength()) return;
    static const char kName[] = "Content-Length: ";
    memcpy(m_line, kName, sizeof(kName) - 1);
    char *at =
        std::to_chars(m_line + sizeof(kName) - 1, m_line + sizeof(m_line) - 2, m_bodyLen).ptr;
    memcpy(at, "\r\n", 2);
    m_lineLen = static_cast<size_t>(at + 2 - m_line);
  }
  // The head's length as it is appended.
  size_t HeadLength() const { return m_headLen + m_lineLen; }
  size_t BodyLength() const { return m_bodyLen; }
  const char *Body() const { return m_reply + m_headLen; }
  // Appends the head, its length line before the blank line that ends it.
  void AppendHead(std::string &out) const {
    if (m_lineLen == 0) {
      out.append(m_reply, m_headLen);
      return;
    }
    out.append(m_reply, m_headLen - 2);
    out.append(m_line, m_lineLen);
    out.append("\r\n");
  }

 private:
  bool NamesLength() const {
    static const char kName[] = "content-length:";
    const char *end = m_reply + m_headLen;
    for (const char *p = m_reply; p < end;) {
      const char *lf = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!lf) break;
      p = lf + 1;
      if (static_cast<size_t>(end - p) >= sizeof(kName) - 1 &&
          strncasecmp(p, kName, sizeof(kName) - 1) == 0)
        return true;
    }
    return false;
  }

  const char *m_reply;
  size_t m_headLen = 0;
  size_t m_bodyLen = 0;
  char m_line[48];
  size_t m_lineLen = 0;
};

// Appends the body bytes read so far (if any) as the body's first chunk; the body ends
// there unless the rest follows as it arrives (forwards).
void AppendBodyRead(std::string &out, const char *content, int contentLength, bool forwards) {
  if (contentLength <= 0) return;
  AppendChunkSize(out, static_cast<size_t>(contentLength));
  out.append(content, static_cast<size_t>(contentLength));
  out.append(forwards ? "\r\n" : "\r\n0\r\n\r\n");
}

// Appends the encapsulated part of an answer that replaces the response by the
// decision's reply (len bytes): its head, up to and with the first blank line (all of it
// when there is none) and given the body's length, then the rest as one chunk. A reply
// without a body announces null-body, so the proxy never waits for a chunk that will not
// come; with emptyChunkWhenNoBody it gets an empty body instead.
void AppendBlockedResponse(std::string &out, const char *reply, size_t len,
                           bool emptyChunkWhenNoBody) {
  const CReplyHead head(reply, len);
  size_t bodyLen = head.BodyLength();
  bool nullBody = bodyLen == 0 && !emptyChunkWhenNoBody;
  out.append(nullBody ? "Encapsulated: res-hdr=0, null-body="
                      : "Encapsulated: res-hdr=0, res-body=");
  AppendLastOffset(out, head.HeadLength());
  head.AppendHead(out);
  if (nullBody) return;
  AppendChunkSize(out, bodyLen);
  if (bodyLen > 0) {
    out.append(head.Body(), bodyLen);
    out.append("\r\n0\r\n\r\n");
  } else {
    out.append("\r\n");
  }
}

// The decision's reply (malloc'ed), freed when the answer has been built from it.
class CDecisionReply {
 public:
  CDecisionReply() = default;
  ~CDecisionReply() { free(out.reply); }
  CDecisionReply(const CDecisionReply &) = delete;
  CDecisionReply &operator=(const CDecisionReply &) = delete;
  // Whether the decision answered with a text that replaces the request or response.
  bool Blocks() const { return out.reply && out.reply_len > 0; }
  DataOutICAP out;
};

// Owns the texts of one question. A worker reuses its own from message to message
// (WorkerQuestion), so that their storage is allocated once, not per message.
struct Question {
  DataInICAP in;
  std::string url, clientIp, user, groups;
  std::string data;
  // Points the question's texts at the strings; data and body stay unset.
  void Point() {
    in = DataInICAP();
    in.url = &url[0];
    in.client_ip = &clientIp[0];
    in.user = &user[0];
    in.groups = &groups[0];
  }
};

void TakeUserAndGroups(const char *icapHdr, const char *clientHdr, std::string &user,
                       std::string &groups);

void BuildQuestion(const char *icapHdr, const char *clientHdr, Question &q) {
  AssignUrlOf(clientHdr, q.url);
  AssignToken("X-Client-IP: ", icapHdr, q.clientIp);
  TakeUserAndGroups(icapHdr, clientHdr, q.user, q.groups);
  q.Point();
  q.in.proxy_kind = IcapProxyKind(icapHdr);
}

// The calling worker's question, category buffer and answer text, kept between its
// messages.
struct WorkerScratch {
  Question q;
  CBuf category;
  std::string text;
  WorkerScratch() { category.SetBlockSize(128); }
};

WorkerScratch &Scratch() {
  thread_local WorkerScratch scratch;
  return scratch;
}

// What a content decision reads of a response: its head and body together.
constexpr size_t kResponseDataMax = 4095;

// data = the response headers in lower case followed by the content, 4,095 bytes at most.
void AddResponseData(const char *originHdr, const char *content, int contentLength, Question &q) {
  size_t headLen = strlen(originHdr);
  if (headLen > kResponseDataMax) headLen = kResponseDataMax;
  q.data.assign(originHdr, headLen);
  for (char &c : q.data) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  size_t room = kResponseDataMax - headLen;
  size_t body = contentLength > 0 ? static_cast<size_t>(contentLength) : 0;
  if (body > room) body = room;
  q.data.append(content, body);
  q.in.data = &q.data[0];
  q.in.data_len = static_cast<int>(q.data.size());
  if (body > 0) {
    q.in.body = &q.data[headLen];
    q.in.body_len = static_cast<int>(body);
  }
}

}  // namespace

char *GetTokenFromHdr(const char *label, const char *text) {
  return MallocCopy(Token(label, text));
}

char *GetURLFromClientHdr(const char *h) {
  std::string url;
  AssignUrlOf(h, url);
  return MallocCopy(url);
}

char *IcapUtf8ToLatin1(const char *text) {
  if (!text) return nullptr;
  size_t n = strlen(text);
  char *out = new char[n + 1];
  size_t o = 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out[o++] = static_cast<char>(c);
      i++;
    } else if (c < 0xE0) {
      if (i + 1 >= n) {
        out[o++] = static_cast<char>(c);
        i++;
      } else {
        out[o++] = static_cast<char>(((c & 1) << 6) + p[i + 1]);
        i += 2;
      }
    } else {
      out[o++] = static_cast<char>(c);
      i++;
      while (i < n && (p[i] & 0xC0) == 0x80) out[o++] = static_cast<char>(p[i++]);
    }
  }
  out[o] = 0;
  return out;
}

char *GetUserFromXAuthenticatedUser(const char *value) {
  if (!value) return nullptr;
  std::string s = value;
  std::string user;
  bool convert = false;
  auto afterSlash = [](const std::string &rest) {
    size_t slash = rest.find('/');
    return slash == std::string::npos ? rest : rest.substr(slash + 1);
  };
  if (s.compare(0, 8, "WinNT://") == 0) {
    std::string rest = s.substr(8);
    size_t slash = rest.find('/');
    if (slash == std::string::npos)
      user = rest;
    else if (g_bRemoveDomain)
      user = rest.substr(slash + 1);
    else
      user = rest.substr(0, slash) + "\\" + rest.substr(slash + 1);
    convert = true;
  } else if (s.compare(0, 9, "Radius://") == 0) {
    user = afterSlash(s.substr(9));
  } else if (s.compare(0, 8, "Local://") == 0) {
    user = s.substr(8);
  } else if (s.compare(0, 7, "LDAP://") == 0) {
    size_t eq = s.find('=');
    if (eq != std::string::npos) {
      size_t comma = s.find(',', eq + 1);
      user = s.substr(eq + 1, comma == std::string::npos ? std::string::npos : comma - eq - 1);
    } else {
      user = afterSlash(s.substr(7));
    }
    convert = true;
  } else {
    user = s;
  }
  if (convert) {
    std::unique_ptr<char[]> latin(IcapUtf8ToLatin1(user.c_str()));
    return NewCopy(latin.get());
  }
  return NewCopy(user);
}

namespace {

void TakeUserAndGroups(const char *icapHdr, const char *clientHdr, std::string &user,
                       std::string &groups) {
  user.assign("-");
  const char *value;
  size_t len;
  if (TokenSpan("X-Authenticated-User: ", icapHdr, value, len) && len > 0) {
    std::string decoded;
    if (Decode(std::string(value, len), decoded)) {
      IRequestDecisions *services = klv::service::RequestDecisions();
      if (services && services->AliasActive()) {
        char alias[256] = "";
        services->Alias(decoded.c_str(), alias, sizeof(alias));
        user.assign(alias);
      } else {
        std::unique_ptr<char[]> u(GetUserFromXAuthenticatedUser(decoded.c_str()));
        user.assign(u.get());
      }
    }
  } else {
    std::string basic = Token("Proxy-Authorization: Basic", clientHdr);
    if (basic.empty()) basic = Token("Proxy-authorization: Basic", clientHdr);
    std::string decoded;
    if (!basic.empty() && Decode(basic, decoded)) user.assign(decoded, 0, decoded.find(':'));
  }
  if (user.empty()) user.assign("-");
  groups.assign("-");
  std::string decodedGroups;
  if (TokenSpan("X-Authenticated-Groups: ", icapHdr, value, len) && len > 0 &&
      Decode(std::string(value, len), decodedGroups) && !decodedGroups.empty())
    groups.assign(decodedGroups);
}

}  // namespace

void IcapTakeUserAndGroups(const char *icapHdr, const char *clientHdr, DataInICAP &in) {
  std::string user, groups;
  TakeUserAndGroups(icapHdr, clientHdr, user, groups);
  in.user = NewCopy(user);
  in.groups = NewCopy(groups);
}

uint8_t IcapProxyKind(const char *icapHdr) {
  if (strstr(icapHdr, "bluecoat")) return 1;
  if (strstr(icapHdr, "netcache_nogroups")) return 3;
  return 2;
}

char *api_options_response(iserver_conn *conn) {
  const std::string *tmpl = &options_str_RESPMOD;
  if (conn->service == 4)
    tmpl = &options_str_CATEGORY_header;
  else if (conn->service == 1)
    tmpl = conn->proxy_type == 1 ? &options_str_REQMOD_NetCache : &options_str_REQMOD_BlueCoat;
  IRequestDecisions &services = RegisteredDecisions();
  std::string list = "X-ICAP-Attribute-KELVANE\r\n";
  // The category names untranslated and translated, in the same order.
  std::vector<std::string> names = services.CategoryNames(std::string());
  std::vector<std::string> shown = services.CategoryNames(services.DefaultLanguage());
  for (size_t i = 0; i < names.size() && i < shown.size() && !names[i].empty(); i++) {
    if (names[i] == "nazismo") continue;
    std::string entry = shown[i] + "\r\n";
    // The chunk size is written with four hexadecimal digits.
    if (list.size() + entry.size() > 0xFFFF) break;
    list += entry;
  }
  char size[8];
  snprintf(size, sizeof(size), "%04zx", list.size());
  std::string answer = *tmpl + "\r\n" + size + "\r\n" + list + ";\r\n0\r\n";
  return MallocCopy(answer);
}

IcapAnswered IcapModifyReqmod(const char *icapHdr, const char *clientHdr, const char *content,
                              int contentLength, iserver_conn *conn, IcapPass pass,
                              std::string &answer) {
  if (!clientHdr || !*clientHdr) {
    answer.assign("ICAP/1.0 200 OK\r\nEncapsulated: null-body=0\r\n\r\n");
    return IcapAnswered::kPassed;
  }
  WorkerScratch &scratch = Scratch();
  Question &q = scratch.q;
  BuildQuestion(icapHdr, clientHdr, q);
  CBuf &category = scratch.category;
  category.SetZero();
  CDecisionReply decision;
  if (!cinfo.icap_only) {
    if (conn->service == 4)
      RegisteredDecisions().CategoryOf(&q.in, &category);
    else
      RegisteredDecisions().CheckLists(&q.in, &decision.out, nullptr, &category);
  }
  if (pass == IcapPass::kUnchanged && !decision.Blocks()) {
    answer.assign("ICAP/1.0 204 No Content\r\n");
    answer.append(options_str_istag);
  } else {
    answer.assign(options_str_icap);
  }
  answer.append("Cache-Control: no-cache\r\nX-Attribute: ");
  if (category.GetBuffer()) answer.append(category.GetBuffer(), category.GetLength());
  answer.append("\r\n");
  if (decision.Blocks()) {
    AppendBlockedResponse(answer, decision.out.reply, static_cast<size_t>(decision.out.reply_len),
                          false);
    return IcapAnswered::kBlocked;
  }
  if (pass == IcapPass::kUnchanged) {
    answer.append("\r\n");
    return IcapAnswered::kUnchanged;
  }
  size_t headers = strlen(clientHdr);
  bool forwards = pass == IcapPass::kEchoHead;
  if (contentLength > 0 || forwards || (conn->req_body && conn->proxy_type == 1))
    answer.append("Encapsulated: req-hdr=0, req-body=");
  else
    answer.append("Encapsulated: req-hdr=0, null-body=");
  AppendLastOffset(answer, headers);
  answer.append(clientHdr, headers);
  AppendBodyRead(answer, content, contentLength, forwards);
  return forwards ? IcapAnswered::kForwarding : IcapAnswered::kPassed;
}

int api_modify_reqmod(const char *icapHdr, const char *clientHdr, const char *content,
                      int contentLength, iserver_conn *conn, ca &answer) {
  std::string text;
  IcapModifyReqmod(icapHdr, clientHdr, content, contentLength, conn, IcapPass::kEcho, text);
  Fill(answer, text);
  return 0;
}

int IcapResponseBytesWanted(const char *originHdr) {
  size_t headLen = originHdr ? strlen(originHdr) : 0;
  return headLen >= kResponseDataMax ? 0 : static_cast<int>(kResponseDataMax - headLen);
}

IcapAnswered IcapModifyRespmod(const char *icapHdr, const char *clientHdr, const char *originHdr,
                               const char *content, int contentLength, IcapPass pass,
                               std::string &answer) {
  if (icapHdr && clientHdr && originHdr && content && !cinfo.icap_only) {
    WorkerScratch &scratch = Scratch();
    Question &q = scratch.q;
    BuildQuestion(icapHdr, clientHdr, q);
    AddResponseData(originHdr, content, contentLength, q);
    CDecisionReply decision;
    RegisteredDecisions().CheckContent(&q.in, &decision.out, nullptr, nullptr);
    if (decision.Blocks()) {
      answer.assign(options_str_icap);
      AppendBlockedResponse(answer, decision.out.reply, static_cast<size_t>(decision.out.reply_len),
                            true);
      return IcapAnswered::kBlocked;
    }
  }
  if (pass == IcapPass::kUnchanged) {
    answer.assign("ICAP/1.0 204 No Content\r\n");
    answer.append(options_str_istag);
    answer.append("\r\n");
    return IcapAnswered::kUnchanged;
  }
  // The response as it came: its head, and the body that was read as the first chunk of
  // its body (kEcho: as all of it).
  answer.assign(options_str_icap);
  size_t headLen = originHdr ? strlen(originHdr) : 0;
  bool forwards = pass == IcapPass::kEchoHead;
  if (headLen == 0 && !forwards) {
    answer.append("Encapsulated: null-body=0\r\n\r\n");
    return IcapAnswered::kPassed;
  }
  bool withBody = forwards || contentLength > 0;
  answer.append(withBody ? "Encapsulated: res-hdr=0, res-body="
                         : "Encapsulated: res-hdr=0, null-body=");
  AppendLastOffset(answer, headLen);
  answer.append(originHdr, headLen);
  AppendBodyRead(answer, content, contentLength, forwards);
  return forwards ? IcapAnswered::kForwarding : IcapAnswered::kPassed;
}

char *api_preview_respmod095(const char *icapHdr, const char *clientHdr, const char *originHdr,
                             const char *content, int contentLength, int, int &score) {
  score = 0;
  static const char kNotModified[] = "HTTP/1.1 204 Not Modified\r\n";
  auto notModified = [] { return MallocCopy(kNotModified, sizeof(kNotModified) - 1); };
  if (!icapHdr || !clientHdr || !originHdr || !content) return notModified();
  WorkerScratch &scratch = Scratch();
  Question &q = scratch.q;
  AssignUrlOf(clientHdr, q.url);
  AssignToken("X-Client-IP: ", icapHdr, q.clientIp);
  q.user.clear();
  q.groups.clear();
  std::string &encoded = scratch.text;
  AssignToken("X-Authenticated-User: ", icapHdr, encoded);
  if (!encoded.empty()) Decode(encoded, q.user);
  AssignToken("X-Authenticated-Groups: ", icapHdr, encoded);
  if (!encoded.empty()) Decode(encoded, q.groups);
  q.Point();
  q.in.proxy_kind = 2;
  AddResponseData(originHdr, content, contentLength, q);
  if (cinfo.icap_only) return notModified();
  CDecisionReply decision;
  RegisteredDecisions().CheckContent(&q.in, &decision.out, nullptr, nullptr);
  if (!decision.Blocks()) return notModified();
  const CReplyHead head(decision.out.reply, static_cast<size_t>(decision.out.reply_len));
  std::string &text = scratch.text;
  text.clear();
  head.AppendHead(text);
  text.append(head.Body(), head.BodyLength());
  char *answer = MallocCopy(text);
  if (text.capacity() > 65536) std::string().swap(text);
  return answer;
}

int api_preview_reqmod(ca &answer) {
  syslog(LOG_ERR, "api_preview_reqmod: ICAP preview_reqmod not implemented");
  Fill(answer, "ICAP/1.0 501 Not Implemented\r\n\r\n");
  return 0;
}

void api_log_request(const char *) {}
