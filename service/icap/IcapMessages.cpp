#include "service/icap/IcapMessages.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>

#include "process/settings/ProcessSettings.h"
#include "service/icap/IcapChunkedBody.h"
#include "service/icap/IcapHandlers.h"

std::string options_str_REQMOD_NetCache;
std::string options_str_REQMOD_BlueCoat;
std::string options_str_RESPMOD;
std::string options_str_CATEGORY_header;
std::string options_str_icap;
std::string options_str_istag;

namespace {

bool StartsWith(const char *text, const char *prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// StartsWith for a line of n bytes and a literal prefix, without measuring either.
template <size_t N>
bool LineStarts(const char *line, int n, const char (&prefix)[N]) {
  return n >= static_cast<int>(N - 1) && memcmp(line, prefix, N - 1) == 0;
}

// Reads one header line, however long, and appends it to headers; line then points at
// its text there. The line's length; 0 when no more came; -1 (closing set) when the read
// failed; kIcapHeadTooLarge (closing set) when the headers would pass kIcapHeaderCap,
// which logs overflow as one line. A line is never cut in pieces, so that a piece of a
// long value is never taken for a header or for the blank line that ends the block.
int ReadHeaderLine(iserver_conn *conn, gbuf *headers, const char *overflow, const char *&line) {
  const int at = headers->length;
  for (;;) {
    if (conn->readpos >= conn->readlen) {
      int r = iserver_readblock(conn);
      if (r < 0) {
        conn->closing = 1;
        return -1;
      }
      if (r == 0) break;
    }
    // Usually the whole line is in the read buffer: it goes to headers in one copy.
    const char *from = conn->readbuf + conn->readpos;
    int avail = conn->readlen - conn->readpos;
    const char *lf = static_cast<const char *>(memchr(from, '\n', static_cast<size_t>(avail)));
    int n = lf ? static_cast<int>(lf - from) + 1 : avail;
    conn->readpos += n;
    if (!gbuf_concat(headers, from, n, kIcapHeaderCap)) {
      syslog(LOG_ERR, "%s", overflow);
      conn->closing = 1;
      return kIcapHeadTooLarge;
    }
    if (lf) break;
  }
  line = headers->data + at;
  return headers->length - at;
}

// Copies len bytes of the connection into conn->content under cap. 1 when all came,
// 0 when the bytes stopped coming (closing set by the read), -1 when the cap refused
// them (nothing logged here).
int CopyToContent(iserver_conn *conn, long long len, int cap) {
  char piece[kReadBufSize];
  while (len > 0) {
    int want = len > static_cast<long long>(sizeof(piece)) ? static_cast<int>(sizeof(piece))
                                                           : static_cast<int>(len);
    int r = read_block(conn, piece, want);
    if (r <= 0) {
      conn->closing = 1;
      return 0;
    }
    if (!gbuf_concat(conn->content, piece, r, cap)) return -1;
    len -= r;
  }
  return 1;
}

void Write(iserver_conn *conn, const char *text, int len) {
  if (text && len > 0) iserver_writeblock(conn, text, len);
}

// Whether the head of a message was read. One past the cap is answered 400 before the
// connection closes, so that the client reports its request as refused instead of the
// service as gone.
bool HeadRead(iserver_conn *conn, int r) {
  if (r != kIcapHeadTooLarge) return r >= 0;
  std::string answer = "ICAP/1.0 400 Bad Request\r\n";
  answer += options_str_istag;
  answer += "Connection: close\r\n\r\n";
  conn->closing = 0;  // set by the reader; the answer goes out first
  Write(conn, answer.data(), static_cast<int>(answer.size()));
  conn->closing = 1;
  return false;
}

// The calling worker's answer buffer, which keeps its storage for the next message
// unless a large answer made it grow.
std::string &AnswerBuffer() {
  constexpr size_t kKeptCapacity = 65536;
  thread_local std::string answer;
  if (answer.capacity() > kKeptCapacity) std::string().swap(answer);
  return answer;
}

// Answers a REQMOD message from the worker's own answer buffer.
void WriteReqmodAnswer(iserver_conn *conn) {
  std::string &answer = AnswerBuffer();
  IcapModifyReqmod(conn->icap_hdr->data, conn->client_hdr->data, conn->content->data,
                   conn->content->length, conn, IcapPass::kEcho, answer);
  Write(conn, answer.data(), static_cast<int>(answer.size()));
}

// Answers a message whose body has chunks still to come on the connection (rest), or that
// is decided on its preview (previewed). A message that passes goes back unchanged: with
// 204 where the client allows it or the preview holds it, else with 200 and its body as
// it arrives. Otherwise the rest of the body is read and dropped before the answer, so
// that the next message starts at the next byte.
void AnswerWithBody(iserver_conn *conn, CIcapChunkedBody &rest, bool previewed) {
  IcapPass pass = previewed || conn->allow_204 ? IcapPass::kUnchanged : IcapPass::kEchoHead;
  std::string &answer = AnswerBuffer();
  IcapAnswered answered =
      conn->method == 1
          ? IcapModifyReqmod(conn->icap_hdr->data, conn->client_hdr->data, conn->content->data,
                             conn->content->length, conn, pass, answer)
          : IcapModifyRespmod(conn->icap_hdr->data, conn->client_hdr->data, conn->origin_hdr->data,
                              conn->content->data, conn->content->length, pass, answer);
  if (answered != IcapAnswered::kForwarding && !rest.Discard()) return;
  Write(conn, answer.data(), static_cast<int>(answer.size()));
  if (answered == IcapAnswered::kForwarding) rest.Forward();
}

}  // namespace

bool IcapParseDecimal(const char *text, int &out) {
  const char *p = text;
  while (*p == ' ' || *p == '\t') p++;
  const char *digits = p;
  if (*digits == '-' || *digits == '+') digits++;
  if (!isdigit(static_cast<unsigned char>(*digits))) return false;
  errno = 0;
  long long v = strtoll(p, nullptr, 10);
  if (errno == ERANGE || v > INT_MAX)
    v = v < 0 ? INT_MIN : INT_MAX;
  else if (v < INT_MIN)
    v = INT_MIN;
  out = static_cast<int>(v);
  return true;
}

bool ReadOptionsFile(const char *installDir, std::string &netcache, std::string &bluecoat,
                     std::string &respmod, std::string &category) {
  std::string path = std::string(installDir ? installDir : ".") + "/etc/options.conf";
  FILE *f = fopen(path.c_str(), "re");
  if (!f) return false;
  netcache.clear();
  bluecoat.clear();
  respmod.clear();
  category.clear();
  char istag[80];
  snprintf(istag, sizeof(istag), "ISTAG: \"KELVANE%.49s\"\r\n", g_szVersion);
  bool ended = false;
  char line[1024];
  while (fgets(line, sizeof(line), f)) {
    if (StartsWith(line, "Preview:")) {
      // A URL decision reads no body: the REQMOD services ask for none, so that an upload
      // stays with the proxy.
      netcache += "Preview: 0\r\n";
      bluecoat += "Preview: 0\r\n";
      category += "Preview: 0\r\n";
      respmod += "Preview: 4096\r\n";
    } else if (StartsWith(line, "Methods:")) {
      netcache += "Methods: REQMOD, OPTIONS\r\n";
      bluecoat += "Methods: REQMOD, OPTIONS\r\n";
      category += "Methods: REQMOD, OPTIONS\r\n";
      respmod += "Methods: RESPMOD, OPTIONS\r\n";
    } else if (StartsWith(line, "ISTAG:")) {
      for (std::string *t : {&netcache, &bluecoat, &respmod, &category}) *t += istag;
    } else {
      size_t n = strlen(line);
      while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = 0;
      if (n == 0) ended = true;
      if (ended) continue;
      for (std::string *t : {&netcache, &bluecoat, &respmod, &category}) {
        t->append(line, n);
        t->append("\r\n");
      }
    }
  }
  fclose(f);
  return true;
}

IcapTemplateStatus LoadIcapTemplates(const char *installDir, int &maxConnections) {
  maxConnections = 0;
  std::string netcache, bluecoat, respmod, category;
  if (!ReadOptionsFile(installDir, netcache, bluecoat, respmod, category))
    return IcapTemplateStatus::kNoFile;
  size_t icap = netcache.find("ICAP");
  if (icap == std::string::npos) return IcapTemplateStatus::kNoStatusLine;
  size_t icapEnd = netcache.find_first_of("\r\n", icap);
  std::string status =
      netcache.substr(icap, icapEnd == std::string::npos ? std::string::npos : icapEnd - icap);
  size_t tag = netcache.find("ISTAG");
  if (tag == std::string::npos) return IcapTemplateStatus::kNoIstag;
  size_t tagEnd = netcache.find_first_of("\r\n", tag);
  std::string istag =
      netcache.substr(tag, tagEnd == std::string::npos ? std::string::npos : tagEnd - tag);
  options_str_REQMOD_NetCache = netcache;
  options_str_REQMOD_BlueCoat = bluecoat;
  options_str_RESPMOD = respmod;
  options_str_CATEGORY_header = category;
  options_str_icap = status + "\r\n" + istag + "\r\n";
  options_str_istag = istag + "\r\n";
  size_t mc = netcache.find("Max-Connections: ");
  int n = 0;
  if (mc != std::string::npos && IcapParseDecimal(netcache.c_str() + mc + 17, n) && n > 0)
    maxConnections = n;
  return IcapTemplateStatus::kOk;
}

int header_read_icap(iserver_conn *conn) {
  const char *line = nullptr;
  bool first = true;
  for (;;) {
    int n =
        ReadHeaderLine(conn, conn->icap_hdr, "header_read_icap: icap headers exceeds 256 KB", line);
    if (n < 0) return n;
    if (n == 0) break;
    if (first) {
      first = false;
      bool setsService = false;
      if (LineStarts(line, n, "OPTIONS")) {
        conn->method = 0;
        setsService = true;
      } else if (LineStarts(line, n, "REQMOD")) {
        conn->method = 1;
        conn->service = strstr(line, "reqmod_category") ? 4 : 1;
      } else if (LineStarts(line, n, "RESPMOD")) {
        conn->method = 2;
      } else if (LineStarts(line, n, "LOG")) {
        conn->method = 3;
      } else {
        conn->closing = 1;
        return -1;
      }
      if (strstr(line, "netcache"))
        conn->proxy_type = 1;
      else if (strstr(line, "bluecoat"))
        conn->proxy_type = 2;
      if (setsService) {
        if (strstr(line, "reqmod_category"))
          conn->service = 4;
        else if (strstr(line, "respmod"))
          conn->service = 2;
        else if (strstr(line, "reqmod"))
          conn->service = 1;
      }
      continue;
    }
    if (LineStarts(line, n, "\r\n")) break;
    // The Encapsulated part names may stand anywhere in any line; each holds a '-' at a
    // fixed place (three letters in, four for null-body), so only the '-' are visited.
    const char *resBody = nullptr;
    const char *nullBody = nullptr;
    for (const char *d = strchr(line, '-'); d; d = strchr(d + 1, '-')) {
      long before = d - line;
      if (before >= 3) {
        const char *name = d - 3;
        if (strncmp(name, "req-hdr", 7) == 0)
          conn->req_hdr = 1;
        else if (strncmp(name, "res-hdr", 7) == 0)
          conn->res_hdr = 1;
        else if (strncmp(name, "req-body", 8) == 0)
          conn->req_body = 1;
        else if (!resBody && strncmp(name, "res-body", 8) == 0)
          resBody = name;
      }
      if (before >= 4 && !nullBody && strncmp(d - 4, "null-body", 9) == 0) nullBody = d - 4;
    }
    if (resBody) {
      conn->res_body = 1;
      int v = 0;
      conn->body_offset = strlen(resBody) > 9 && IcapParseDecimal(resBody + 9, v) ? v : 0;
    }
    if (nullBody) {
      int v = 0;
      conn->body_offset = strlen(nullBody) > 10 && IcapParseDecimal(nullBody + 10, v) ? v : 0;
    }
    if (LineStarts(line, n, "Transfer-Encoding: chunked")) {
      syslog(LOG_ERR, "header_read_icap: Transfer-Encoding field cannot exist for ICAP 1.0");
      conn->closing = 1;
      return -1;
    }
    if (LineStarts(line, n, "Preview:")) {
      int v = 0;
      conn->preview = IcapParseDecimal(line + 8, v) ? v : 0;
    } else if (LineStarts(line, n, "Allow: 204")) {
      conn->allow_204 = 1;
    }
  }
  if (conn->method < 0) {
    conn->closing = 1;
    return -1;
  }
  return 1;
}

int header_read_client(iserver_conn *conn) {
  const char *line = nullptr;
  for (;;) {
    int n = ReadHeaderLine(conn, conn->client_hdr,
                           "header_read_client: client headers exceeds 256 KB", line);
    if (n < 0) return n;
    if (n == 0) return 1;
    if (LineStarts(line, n, "\r\n")) return 1;
  }
}

int header_read_origin(iserver_conn *conn) {
  const char *line = nullptr;
  for (;;) {
    int n = ReadHeaderLine(conn, conn->origin_hdr,
                           "header_read_origin: origin headers exceeds 256 KB", line);
    if (n < 0) return n;
    if (n == 0) return 1;
    long long held = static_cast<long long>(conn->client_hdr->length) + conn->origin_hdr->length;
    if (LineStarts(line, n, "\r\n")) {
      if (!conn->res_body || conn->body_offset == 0 || held >= conn->body_offset) return 1;
    } else if (conn->body_offset > 0 && held >= conn->body_offset) {
      return 1;
    }
  }
}

int read_preview_chunked(iserver_conn *conn) {
  if (conn->preview < 0) return 0;
  char line[kIcapLineSize];
  long long total = 0;
  for (;;) {
    if (!IcapReadCrlfLine(conn, line, sizeof(line))) return -1;
    long long size;
    if (!IcapParseChunkSize(line, size)) {
      iserver_logmsg(conn, "error converting chunk size\n");
      conn->closing = 1;
      return -1;
    }
    if (size == 0) {
      if (strcmp(line, "0; ieof\r\n") == 0) conn->ieof = 1;
      if (!IcapReadCrlfLine(conn, line, sizeof(line))) return -1;
      return static_cast<int>(total);
    }
    long long n = size < conn->preview ? size : conn->preview;
    if (n > kIcapPreviewCap) {
      syslog(LOG_ERR, "read_preview_chunked: content preview exceeds 16 KB");
      conn->closing = 1;
      return -1;
    }
    int r = CopyToContent(conn, n, kIcapPreviewCap);
    if (r < 0) {
      syslog(LOG_ERR, "read_preview_chunked: content exceeds 16 KB");
      conn->closing = 1;
      return -1;
    }
    if (r == 0) return -1;
    if (!IcapReadCrlfLine(conn, line, sizeof(line))) return -1;
    total += n;
    if (total > conn->preview) return static_cast<int>(total);
  }
}

int header_read_icap095(iserver_conn *conn) {
  const char *line = nullptr;
  bool recognised = false;
  static const char kPost[] = "POST /respmod?preview=";
  for (;;) {
    int n = ReadHeaderLine(conn, conn->icap_hdr, "header_read_icap095: icap headers exceeds 256 KB",
                           line);
    if (n < 0) return n;
    if (n == 0) break;
    int v = 0;
    if (LineStarts(line, n, kPost) &&
        isdigit(static_cast<unsigned char>(line[sizeof(kPost) - 1])) &&
        IcapParseDecimal(line + sizeof(kPost) - 1, v)) {
      conn->preview = v;
      conn->res_hdr = 1;
      conn->res_body = 1;
      recognised = true;
    }
    if (LineStarts(line, n, "\r\n")) break;
  }
  if (!recognised) {
    conn->closing = 1;
    return -1;
  }
  return 1;
}

int header_read_origin095(iserver_conn *conn) {
  const char *line = nullptr;
  for (;;) {
    int n = ReadHeaderLine(conn, conn->origin_hdr,
                           "header_read_origin095: client headers exceeds 256 KB", line);
    if (n < 0) {
      iserver_logmsg(conn, "error while parsing origin header\n");
      return n;
    }
    if (n == 0) return 1;
    if (strncasecmp(line, "Content-Length:", 15) == 0) {
      int v = 0;
      if (IcapParseDecimal(line + 15, v)) conn->content_length = v;
    }
    if (strstr(line, "Transfer-Encoding: chunked")) conn->chunked = 1;
    if (LineStarts(line, n, "\r\n")) return 1;
  }
}

int iserver_parse_body_content_lenght(iserver_conn *conn) {
  if (conn->content_length < 0) conn->content_length = 0;
  if (conn->preview < 0) conn->preview = 0;
  int n = conn->content_length < conn->preview ? conn->content_length : conn->preview;
  char piece[kReadBufSize];
  int got = 0;
  while (got < n) {
    int want =
        n - got < static_cast<int>(sizeof(piece)) ? n - got : static_cast<int>(sizeof(piece));
    int r = read_block(conn, piece, want);
    if (r <= 0) return got;
    if (!gbuf_concat(conn->content, piece, r, kIcapPreviewCap)) {
      syslog(LOG_ERR, "iserver_parse_body_content_lenght: content exceeds 16 KB");
      conn->closing = 1;
      return -1;
    }
    got += r;
  }
  return got;
}

void IcapExchange10(iserver_conn *conn) {
  if (!HeadRead(conn, header_read_icap(conn))) return;
  if (conn->method == 0) {
    char *text = api_options_response(conn);
    if (text) {
      Write(conn, text, static_cast<int>(strlen(text)));
      free(text);
    }
    return;
  }
  if (conn->req_hdr && !HeadRead(conn, header_read_client(conn))) return;
  if (conn->method == 2 && conn->res_hdr && !HeadRead(conn, header_read_origin(conn))) return;
  // The Encapsulated header says whether a body follows, whatever the request's method.
  bool body = (conn->method == 1 && conn->req_body) || (conn->method == 2 && conn->res_body);
  bool previewed = false;
  if (body) {
    if (conn->preview == 0 && conn->proxy_type == 1) {
      // NetCache announces an empty preview and expects the answer at once.
      body = false;
    } else if (conn->method == 2 && conn->res_hdr && conn->origin_hdr->length == 0) {
      syslog(LOG_ERR, "iserver_parse_body: received RESPMOD without body");
      conn->closing = 1;
      return;
    } else if (conn->preview >= 0) {
      if (read_preview_chunked(conn) < 0) return;
      previewed = !conn->ieof;
    }
  }
  if (conn->method == 3) {
    api_log_request(conn->icap_hdr->data);
    return;
  }
  // What comes of the body after the preview is on the connection only once asked for.
  CIcapChunkedBody rest(conn, !body || conn->preview >= 0);
  if (conn->method == 2 && body && !conn->ieof) {
    int wanted = IcapResponseBytesWanted(conn->origin_hdr->data) - conn->content->length;
    // A preview shorter than announced without "ieof" is taken as the whole body.
    if (wanted > 0 && conn->content->length >= conn->preview) {
      if (conn->preview >= 0) {
        static const char kContinue[] = "ICAP/1.0 100 Continue\r\n\r\n";
        Write(conn, kContinue, sizeof(kContinue) - 1);
        rest.Resume();
        previewed = false;
      }
      if (!rest.Take(conn->content, wanted)) return;
    }
  }
  if (previewed || !rest.Ended()) {
    AnswerWithBody(conn, rest, previewed);
  } else if (conn->method == 1) {
    WriteReqmodAnswer(conn);
  } else {
    std::string &answer = AnswerBuffer();
    IcapPass pass = conn->preview >= 0 || conn->allow_204 ? IcapPass::kUnchanged : IcapPass::kEcho;
    IcapModifyRespmod(conn->icap_hdr->data, conn->client_hdr->data, conn->origin_hdr->data,
                      conn->content->data, conn->content->length, pass, answer);
    Write(conn, answer.data(), static_cast<int>(answer.size()));
  }
}

void IcapExchange095(iserver_conn *conn) {
  if (header_read_icap095(conn) < 0 || header_read_client(conn) < 0 ||
      header_read_origin095(conn) < 0)
    return;
  int r = conn->chunked ? read_preview_chunked(conn) : iserver_parse_body_content_lenght(conn);
  if (r < 0) return;
  int score = 0;
  char *text =
      api_preview_respmod095(conn->icap_hdr->data, conn->client_hdr->data, conn->origin_hdr->data,
                             conn->content->data, conn->content->length, conn->preview, score);
  if (text) {
    Write(conn, text, static_cast<int>(strlen(text)));
    free(text);
  }
}
