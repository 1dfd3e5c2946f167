/*
 * Holds the machinery the binary front ends share: reply frames built byte by byte in big-endian
 * order, the per-connection message record kept in proto_state, and the readers that gather a
 * message into icap_hdr. FrameFill is the basic step: it moves unread readbuf bytes into icap_hdr
 * and reads more blocks until a wanted length is present. ReadFrames walks length-prefixed frames
 * on top of it, and ReadFramesOrRefuse turns its failures into a logged refusal. Every failure
 * path in these readers sets closing on the connection.
 */
#include "service/protocols/BinaryFrame.h"

#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <new>

#include "filter/urldb/URLCoci.h"

namespace klv::service {

void DottedAddress(uint32_t address, char out[16]) {
  // Written digit by digit: every binary question asks for it, and a printf costs more
  // than the rest of the front end's reading.
  char *p = out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned v = (address >> shift) & 0xFF;
    // Leading zeros are skipped: 7 gives "7", and 192 gives "192".
    if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
    // The tens digit is written whenever v is at least 10, so 105 still gives '1', '0', '5'.
    if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
    *p++ = shift ? '.' : '\0';
  }
}

void CReplyFrame::PutU16BE(uint16_t v) {
  PutU8(static_cast<uint8_t>(v >> 8));
  PutU8(static_cast<uint8_t>(v));
}

void CReplyFrame::PutU32BE(uint32_t v) {
  // The most significant byte goes first: 0x0A000001 puts 0A 00 00 01.
  PutU8(static_cast<uint8_t>(v >> 24));
  PutU8(static_cast<uint8_t>(v >> 16));
  PutU8(static_cast<uint8_t>(v >> 8));
  PutU8(static_cast<uint8_t>(v));
}

void CReplyFrame::PutBytes(const void *data, size_t n) {
  // A zero count never touches data.
  if (n) m_bytes.append(static_cast<const char *>(data), n);
}

// These setters patch a field already put, such as a length known only after the body;
// std::string's operator[] neither checks nor grows.
void CReplyFrame::SetU16BE(size_t at, uint16_t v) {
  m_bytes[at] = static_cast<char>(v >> 8);
  m_bytes[at + 1] = static_cast<char>(v);
}

void CReplyFrame::SetU32BE(size_t at, uint32_t v) {
  m_bytes[at] = static_cast<char>(v >> 24);
  m_bytes[at + 1] = static_cast<char>(v >> 16);
  m_bytes[at + 2] = static_cast<char>(v >> 8);
  m_bytes[at + 3] = static_cast<char>(v);
}

// csp_command, reply and the two KLV vectors are left alone, so they carry over to the
// connection's next message.
void CBinaryMessage::ResetMessage() {
  msg_len = 0;
  msg_code = 0;
  msg_kind = 0;
  msg_id = 0;
  client_addr = 0;
  cf_request = 0;
  klv_user = nullptr;
  klv_url = nullptr;
  klv_data = nullptr;
  klv_data_len = 0;
  pix_url_request = 0;
  pix_user[0] = '\0';
  bm_id[0] = bm_id[1] = 0;
  memset(bm_flag_bytes, 0, sizeof(bm_flag_bytes));
  bm_flags[0] = '\0';
  ufp_url = ufp_confirm = ufp_hello = ufp_dictionary = 0;
  csp_url = csp_syn = 0;
}

CBinaryMessage *BinaryMessage(iserver_conn *conn) {
  if (!conn->proto_state) {
    // With nothrow, a failed allocation gives null and marks the connection closing instead of
    // throwing in the worker.
    conn->proto_state = new (std::nothrow) CBinaryMessage;
    if (!conn->proto_state) conn->closing = 1;
  }
  return static_cast<CBinaryMessage *>(conn->proto_state);
}

FrameRead FrameFill(iserver_conn *conn, long long need, int cap) {
  // A need above the cap is refused before any read, so icap_hdr is left unchanged.
  if (cap > 0 && need > cap) {
    conn->closing = 1;
    return FrameRead::kTooLong;
  }
  gbuf *buf = conn->icap_hdr;
  // The buffer never holds more than the message's cap and one block past it.
  int bound = cap > 0 ? cap + kReadBufSize : 0;
  for (;;) {
    if (conn->readpos < conn->readlen) {
      // A failed append, such as one past bound, counts as too long.
      if (!gbuf_concat(buf, conn->readbuf + conn->readpos, conn->readlen - conn->readpos, bound)) {
        conn->closing = 1;
        return FrameRead::kTooLong;
      }
      // Marking readbuf consumed stops the same bytes from being appended again on the next pass.
      conn->readpos = conn->readlen;
    }
    if (buf->length >= need) return FrameRead::kOk;
    // A read result of zero or less is taken as the stream ending.
    if (iserver_readblock(conn) <= 0) {
      conn->closing = 1;
      return FrameRead::kCutShort;
    }
  }
}

FrameWalk ReadFrames(iserver_conn *conn, int lengthBytes, int headerBytes, int cap,
                     std::vector<FrameSpan> &frames) {
  frames.clear();
  auto fill = [&](long long need) {
    switch (FrameFill(conn, need, cap)) {
      case FrameRead::kOk:
        return FrameWalk::kOk;
      case FrameRead::kTooLong:
        return FrameWalk::kTooLong;
      case FrameRead::kCutShort:
        break;
    }
    return FrameWalk::kCutShort;
  };
  // At least one byte must arrive, so a connection that sends nothing ends as kCutShort.
  FrameWalk r = fill(1);
  if (r != FrameWalk::kOk) return r;
  long long offset = 0;
  for (;;) {
    long long have = conn->icap_hdr->length;
    // The walk succeeds only when the last frame ends exactly at the received bytes. With 2-byte
    // lengths and frames of 10 and 6 bytes received together, frames get offsets 0 and 10, and
    // offset 16 equals have.
    if (offset == have) return FrameWalk::kOk;
    // A partial length field is completed first; continue re-reads have and re-derives p, since
    // icap_hdr grew.
    if (have - offset < lengthBytes) {
      r = fill(offset + lengthBytes);
      if (r != FrameWalk::kOk) return r;
      continue;
    }
    const unsigned char *p = reinterpret_cast<const unsigned char *>(conn->icap_hdr->data) + offset;
    long long length = lengthBytes == 2 ? GetU16BE(p) : GetU32BE(p);
    // The length counts its own header, so a smaller value, 0 included, would let offset stand
    // still or land inside the header.
    if (length < headerBytes) {
      conn->closing = 1;
      return FrameWalk::kBadLength;
    }
    if (have - offset < length) {
      r = fill(offset + length);
      if (r != FrameWalk::kOk) return r;
      continue;
    }
    frames.push_back({static_cast<size_t>(offset), static_cast<size_t>(length)});
    offset += length;
  }
}

bool TextDownloadTarget(const char *url, DownloadTarget &target) {
  if (!url) return false;
  CURLCoci parsed;
  if (parsed.Create(url) != 0 || !parsed.isFileText()) return false;
  char host[CURLCoci::kMaxPart + 1];
  char port[CURLCoci::kMaxPort + 1];
  parsed.Host(host);
  parsed.Port(port);
  target.url = url;
  target.host = host;
  target.port = 80;
  if (port[0]) {
    char *end = nullptr;
    // The port counts only if the whole text is a number from 1 to 65535: "8080" gives 8080, while
    // "80x", "0" or "70000" keep 80.
    long n = strtol(port, &end, 10);
    if (end != port && *end == '\0' && n > 0 && n <= 65535) target.port = static_cast<int>(n);
  }
  const char *scheme = strstr(url, "://");
  const char *slash = scheme ? strchr(scheme + 3, '/') : nullptr;
  target.path = slash ? slash : "/";
  return true;
}

size_t AnswerTextLength(const char *reply, int replyLen, size_t max) {
  if (!reply || replyLen <= 0) return 0;
  size_t n = strnlen(reply, static_cast<size_t>(replyLen));
  return n < max ? n : max;
}

int WriteFrame(iserver_conn *conn, const CReplyFrame &frame) {
  return iserver_writeblock(conn, frame.Data(), static_cast<int>(frame.Size()));
}

int RefuseMessage(iserver_conn *conn, const char *line) {
  syslog(LOG_ERR, "%s", line);
  conn->closing = 1;
  return -1;
}

int ReadFramesOrRefuse(iserver_conn *conn, int lengthBytes, int headerBytes, const char *who,
                       std::vector<FrameSpan> &frames) {
  const char *problem = nullptr;
  switch (ReadFrames(conn, lengthBytes, headerBytes, kMaxBinaryMessage, frames)) {
    case FrameWalk::kOk:
      return 1;
    case FrameWalk::kBadLength:
      problem = "frame length out of range";
      break;
    case FrameWalk::kTooLong:
      problem = "message exceeds 1 MB";
      break;
    case FrameWalk::kCutShort:
      problem = "message cut short";
      break;
  }
  // The joined text is a temporary whose c_str lives until the full expression ends, which covers
  // RefuseMessage's use of it.
  return RefuseMessage(conn, (std::string(who) + ": " + problem).c_str());
}

void CBinaryFrontEnd::ResetMessage(iserver_conn *conn) {
  if (conn->proto_state) static_cast<CBinaryMessage *>(conn->proto_state)->ResetMessage();
}

void CBinaryFrontEnd::ReleaseConnection(iserver_conn *conn) {
  // Resetting to null makes a later BinaryMessage call on this record allocate anew instead of
  // reusing freed memory.
  delete static_cast<CBinaryMessage *>(conn->proto_state);
  conn->proto_state = nullptr;
}

}  // namespace klv::service
