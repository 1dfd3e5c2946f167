/*
 * Serves CF messages. header_read_CF reads one length-prefixed message under kCfMaxMessage and
 * checks its version. It then sorts the message into an options request or a URL question, storing
 * the echoed fields, the client address and the URL in the connection's CBinaryMessage.
 * ServeMessage builds either the fixed options answer or a verdict from the list check, both
 * echoing bytes 2 to 11 of the question, and writes it. A malformed message is refused, which logs
 * a line and marks the connection closing.
 */
#include "service/protocols/CfProtocol.h"

#include <stdlib.h>
#include <string.h>

#include "service/protocols/ContentStep.h"

using namespace klv::service;

namespace {

constexpr int kHeader = 12;
constexpr uint16_t kVersion = 0x0420;
constexpr uint32_t kKindOptions = 0x00800000;
constexpr uint32_t kKindQuestion = 0x00890000;
constexpr int kUrlOffset = 26;
constexpr int kVerdictBytes = 22;
// The verdict's 16-bit length field includes its 22 fixed bytes, so the text is capped at 65513 to
// keep the total within 65535.
constexpr size_t kMaxText = 65535 - kVerdictBytes;

// Bytes 2 to 11 of the question, written back from its fields.
void PutEcho(const CBinaryMessage &m, CReplyFrame &reply) {
  reply.PutU16BE(m.msg_code);
  reply.PutU32BE(m.msg_kind);
  reply.PutU32BE(m.msg_id);
}

}  // namespace

int header_read_CF(iserver_conn *conn) {
  CBinaryMessage *m = BinaryMessage(conn);
  if (!m) return -1;
  // Only the first four bytes, length and version, are needed to judge the message.
  if (FrameFill(conn, 4, kCfMaxMessage) != FrameRead::kOk)
    return RefuseMessage(conn, "header_read_CF: message cut short");
  const unsigned char *b = reinterpret_cast<const unsigned char *>(conn->icap_hdr->data);
  if (GetU16BE(b + 2) != kVersion) return RefuseMessage(conn, "header_read_CF: wrong version");
  uint16_t length = GetU16BE(b);
  // The length counts the 12-byte header, so a smaller value cannot hold the fields echoed back.
  if (length < kHeader)
    return RefuseMessage(conn, "header_read_CF: Message from CacheFlow too short");
  switch (FrameFill(conn, length, kCfMaxMessage)) {
    case FrameRead::kOk:
      break;
    case FrameRead::kTooLong:
      return RefuseMessage(conn, "header_read_CF: headers exceeds 16 KB");
    case FrameRead::kCutShort:
      return RefuseMessage(conn, "header_read_CF: message cut short");
  }
  // One message at a time: bytes past L are dropped.
  conn->icap_hdr->length = length;
  conn->icap_hdr->data[length] = '\0';
  b = reinterpret_cast<const unsigned char *>(conn->icap_hdr->data);
  m->msg_len = length;
  m->msg_code = GetU16BE(b + 2);
  m->msg_kind = GetU32BE(b + 4);
  m->msg_id = GetU32BE(b + 8);
  // An options request carries no URL, so it stops here with cf_request 0.
  if (m->msg_kind == kKindOptions) {
    m->cf_request = 0;
    return 1;
  }
  if (m->msg_kind != kKindQuestion)
    return RefuseMessage(conn, "header_read_CF: unknown message kind");
  m->cf_request = 1;
  // The URL's length field ends at byte 26, so a shorter question cannot carry one.
  if (length < kUrlOffset) return RefuseMessage(conn, "header_read_CF: URL out of the message");
  m->client_addr = GetU32BE(b + 16);
  int u = GetU16BE(b + 24);
  // A message of length 40, for example, allows a URL of at most 14 bytes.
  if (kUrlOffset + u > length) return RefuseMessage(conn, "header_read_CF: URL out of the message");
  const char *url = conn->icap_hdr->data + kUrlOffset;
  if (!gbuf_concat(conn->client_hdr, url, static_cast<int>(strnlen(url, static_cast<size_t>(u))),
                   kCfMaxMessage))
    return RefuseMessage(conn, "header_read_CF: headers exceeds 16 KB");
  return 1;
}

int iserver_options_responseCF(iserver_conn *conn, caCF *reply) {
  CBinaryMessage *m = BinaryMessage(conn);
  if (!m) return 0;
  // The options answer is 20 bytes: the length, the 10 echoed bytes, then four, two and two bytes.
  reply->PutU16BE(20);
  PutEcho(*m, *reply);
  reply->PutU32BE(0x0000FFFF);
  reply->PutU16BE(0);
  reply->PutU16BE(0);
  return 0;
}

int iserver_responseCF(iserver_conn *conn, caCF *reply) {
  CBinaryMessage *m = BinaryMessage(conn);
  if (!m) return 0;
  char ip[16];
  DottedAddress(m->client_addr, ip);
  char user[] = "-";
  char groups[] = "-";
  DataInICAP in;
  in.url = conn->client_hdr->data;
  in.client_ip = ip;
  in.user = user;
  in.groups = groups;
  DataOutICAP out;
  RegisteredDecisions().CheckLists(&in, &out, nullptr, nullptr);
  // With no answer text the allow verdict is 22 bytes: 2 of length, 10 echoed, 4, then 6 zeros.
  if (!out.reply || out.reply_len <= 0) {
    reply->PutU16BE(kVerdictBytes);
    PutEcho(*m, *reply);
    reply->PutU32BE(0x00000400);
    reply->PutZeros(6);
  } else {
    size_t n = AnswerTextLength(out.reply, out.reply_len, kMaxText);
    // The block verdict is 2 + 10 + 4 + 2 + 2 + n + 2 bytes, which is 22 + n; a 100-byte text
    // gives 122.
    reply->PutU16BE(static_cast<uint16_t>(kVerdictBytes + n));
    PutEcho(*m, *reply);
    reply->PutU32BE(0x00010401);
    reply->PutU16BE(0x0043);
    reply->PutU16BE(static_cast<uint16_t>(n));
    reply->PutBytes(out.reply, n);
    reply->PutZeros(2);
  }
  // out.reply is freed after either branch; free of null does nothing.
  free(out.reply);
  return 0;
}

int iserver_writereplyCF(iserver_conn *conn, caCF *reply) {
  return WriteFrame(conn, *reply);
}

namespace klv::service {

void CCfFrontEnd::ServeMessage(iserver_conn *conn) {
  if (header_read_CF(conn) < 0) return;
  CBinaryMessage *m = BinaryMessage(conn);
  m->reply.Clear();
  // cf_request, set by the reader, chooses between a verdict and the options answer.
  if (m->cf_request)
    iserver_responseCF(conn, &m->reply);
  else
    iserver_options_responseCF(conn, &m->reply);
  iserver_writereplyCF(conn, &m->reply);
}

}  // namespace klv::service
