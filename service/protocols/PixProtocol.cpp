/*
 * Serves PIX messages. header_read_PIXN2H2 reads the 18-byte header, waits for the whole question,
 * and stores the identifier, client address, URL (appended to client_hdr) and user in the
 * connection's CBinaryMessage. iserver_responsePIXN2H2 builds the keep-alive echo or asks the list
 * check, falling back to the gated content step. iserver_writereplyPIX writes the frame.
 */
#include "service/protocols/PixProtocol.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <string>

#include "service/protocols/ContentStep.h"

using namespace klv::service;

namespace {

constexpr int kHeader = 18;
constexpr uint16_t kKeepAlive = 0x0203;
constexpr uint16_t kQuestion = 0x0200;
constexpr size_t kMaxUser = 255;
constexpr size_t kMaxText = INT_MAX / 2;

}  // namespace

int header_read_PIXN2H2(iserver_conn *conn) {
  CBinaryMessage *m = BinaryMessage(conn);
  if (!m) return -1;
  if (FrameFill(conn, kHeader, kMaxBinaryMessage) != FrameRead::kOk)
    return RefuseMessage(conn, "header_read_PIXN2H2: message cut short");
  const unsigned char *b = reinterpret_cast<const unsigned char *>(conn->icap_hdr->data);
  uint16_t code = GetU16BE(b);
  int u = GetU16BE(b + 14);
  int w = GetU16BE(b + 16);
  // Every code but the keep-alive is a URL question, which is waited for whole.
  int expected = code == kKeepAlive ? kHeader : kHeader + 1 + u + w;
  if (FrameFill(conn, expected, kMaxBinaryMessage) != FrameRead::kOk)
    return RefuseMessage(conn, "header_read_PIXN2H2: message cut short");
  conn->icap_hdr->length = expected;
  conn->icap_hdr->data[expected] = '\0';
  const char *d = conn->icap_hdr->data;
  b = reinterpret_cast<const unsigned char *>(d);
  m->msg_id = GetU32BE(b + 2);
  if (code == kKeepAlive) {
    m->msg_code = kKeepAlive;
    m->pix_url_request = 0;
    return 1;
  }
  m->msg_code = kQuestion;
  m->pix_url_request = 1;
  m->client_addr = GetU32BE(b + 6);
  const char *url = d + kHeader;
  // The URL is taken up to its first NUL within its u bytes.
  gbuf_concat(conn->client_hdr, url, static_cast<int>(strnlen(url, static_cast<size_t>(u))),
              kMaxBinaryMessage);
  m->pix_user[0] = '\0';
  // A w of 0 or 1 (only the NUL) leaves the user empty; a longer name is cut at its first NUL and
  // at 255 bytes.
  if (w > 1) {
    size_t n = strnlen(d + kHeader + u + 1, static_cast<size_t>(w) < kMaxUser ? w : kMaxUser);
    memcpy(m->pix_user, d + kHeader + u + 1, n);
    m->pix_user[n] = '\0';
  }
  return 1;
}

int iserver_responsePIXN2H2(iserver_conn *conn, caPIX *reply) {
  CBinaryMessage *m = BinaryMessage(conn);
  if (!m) return 0;
  if (!m->pix_url_request) {
    reply->PutBytes("\x03\x02", 2);
    reply->PutU32BE(m->msg_id);
    reply->PutU32BE(0);
    return 0;
  }
  char ip[16];
  DottedAddress(m->client_addr, ip);
  std::string url(conn->client_hdr->data, static_cast<size_t>(conn->client_hdr->length));
  // The list check gets the URL as both url and data, each in its own writable copy.
  std::string data = url;
  char groups[] = "-";
  DataInICAP in;
  in.url = &url[0];
  in.client_ip = ip;
  in.user = m->pix_user;
  in.groups = groups;
  in.data = &data[0];
  in.data_len = static_cast<int>(data.size());
  DataOutICAP out;
  RegisteredDecisions().CheckLists(&in, &out, nullptr, nullptr);
  std::string content;
  const char *text = nullptr;
  size_t n = 0;
  if (out.reply && out.reply_len > 0) {
    text = out.reply;
    n = AnswerTextLength(out.reply, out.reply_len, kMaxText);
  } else if (ContentStepBlocks(url.c_str(), ip, m->pix_user, nullptr, true, content)) {
    text = content.c_str();
    n = AnswerTextLength(content.c_str(), static_cast<int>(content.size()), kMaxText);
  }
  if (text) {
    reply->PutBytes("\x01\x02", 2);
    reply->PutU32BE(m->msg_id);
    reply->PutU32BE(static_cast<uint32_t>(n));
    reply->PutBytes(text, n);
    // The block frame ends with a NUL after the text; for example, a 10-byte text gives 2 + 4 + 4
    // + 10 + 1 = 21 bytes.
    reply->PutU8(0);
  } else {
    reply->PutBytes("\x00\x02", 2);
    reply->PutU32BE(m->msg_id);
    reply->PutU32BE(0);
  }
  free(out.reply);
  return 0;
}

int iserver_writereplyPIX(iserver_conn *conn, caPIX *reply) {
  // errno is cleared first so that a failure's errno comes from the write itself; a peer that has
  // closed (EPIPE, ECONNRESET) is not logged.
  errno = 0;
  int r = WriteFrame(conn, *reply);
  if (r < 0 && errno != EPIPE && errno != ECONNRESET)
    syslog(LOG_ERR, "iserver_writereplyPIX socket write error.");
  return r;
}

namespace klv::service {

void CPixFrontEnd::ServeMessage(iserver_conn *conn) {
  if (header_read_PIXN2H2(conn) < 0) return;
  CBinaryMessage *m = BinaryMessage(conn);
  m->reply.Clear();
  iserver_responsePIXN2H2(conn, &m->reply);
  iserver_writereplyPIX(conn, &m->reply);
}

}  // namespace klv::service
