/*
 * Serves BM questions. header_read_BM gathers one question into icap_hdr and unpacks its
 * identifier, flag bytes and URL into the connection's CBinaryMessage. iserver_responseBM turns
 * them into an allow or deny verdict through the list check and the content step. ServeMessage
 * runs the read, the verdict and the write in that order, on a reply frame cleared for each
 * message.
 */
#include "service/protocols/BmProtocol.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <string>

#include "service/protocols/ContentStep.h"

using namespace klv::service;

namespace {

constexpr int kHeader = 17;
constexpr int kFlags = 64;

}  // namespace

int header_read_BM(iserver_conn *conn) {
  CBinaryMessage *m = BinaryMessage(conn);
  if (!m) return -1;
  if (FrameFill(conn, kHeader, kMaxBinaryMessage) != FrameRead::kOk) return -1;
  // The URL length sits big-endian at bytes 15 and 16; a value of 0x0012 means an 18-byte URL and
  // a 35-byte question.
  int u = GetU16BE(reinterpret_cast<const unsigned char *>(conn->icap_hdr->data) + 15);
  if (FrameFill(conn, kHeader + u, kMaxBinaryMessage) != FrameRead::kOk) return -1;
  // Cutting the buffer to 17 + u drops any bytes read past this question.
  conn->icap_hdr->length = kHeader + u;
  conn->icap_hdr->data[kHeader + u] = '\0';
  const unsigned char *b = reinterpret_cast<const unsigned char *>(conn->icap_hdr->data);
  // A wrong start returns -1 without setting closing.
  if (b[0] != 0x01 || b[1] != 0x20) return -1;
  m->bm_id[0] = b[13];
  m->bm_id[1] = b[14];
  memcpy(m->bm_flag_bytes, b + 2, sizeof(m->bm_flag_bytes));
  // Flag 9, for example, is bit 1 of byte 3; bm_flags becomes 64 '0' or '1' characters.
  for (int i = 0; i < kFlags; i++) m->bm_flags[i] = ((b[2 + i / 8] >> (i % 8)) & 1) ? '1' : '0';
  m->bm_flags[kFlags] = '\0';
  const char *url = conn->icap_hdr->data + kHeader;
  // strnlen stops at a NUL inside the URL, so only the text before it reaches client_hdr.
  gbuf_concat(conn->client_hdr, url, static_cast<int>(strnlen(url, static_cast<size_t>(u))),
              kMaxBinaryMessage);
  return 1;
}

const char *BMVetoFlags(const char *flags) {
  // A set flag 0 gives null, so no categories veto.
  return !flags || flags[0] == '1' ? nullptr : flags;
}

int iserver_responseBM(iserver_conn *conn, caBM *reply) {
  CBinaryMessage *m = BinaryMessage(conn);
  if (!m) return 0;
  bool deny = false;
  // The check runs only when flag 0 or flag 1 is '1'; with both '0', deny stays false and the
  // answer is allow without asking.
  if (m->bm_flags[0] != '0' || m->bm_flags[1] != '0') {
    const char *veto = BMVetoFlags(m->bm_flags);
    std::string url(conn->client_hdr->data, static_cast<size_t>(conn->client_hdr->length));
    std::string data = url;
    char ip[] = "0";
    char user[] = "-";
    char groups[] = "-";
    DataInICAP in;
    in.url = &url[0];
    in.client_ip = ip;
    in.user = user;
    in.groups = groups;
    in.data = &data[0];
    in.data_len = static_cast<int>(data.size());
    DataOutICAP out;
    // An empty URL is not asked about.
    if (!url.empty()) RegisteredDecisions().CheckLists(&in, &out, veto, nullptr);
    std::string content;
    // The content step runs only when the list check gave no answer text, because || stops at the
    // first true term.
    deny = (out.reply && out.reply_len > 0) ||
           ContentStepBlocks(url.c_str(), nullptr, nullptr, veto, false, content);
    free(out.reply);
  }
  // The identifier comes first, then the verdict byte and eight bytes: 11 bytes in each case.
  reply->PutBytes(m->bm_id, 2);
  if (deny) {
    reply->PutU8(0x02);
    reply->PutBytes(m->bm_flag_bytes, sizeof(m->bm_flag_bytes));
  } else {
    reply->PutU8(0x01);
    reply->PutZeros(8);
  }
  return 0;
}

int iserver_writereplyBM(iserver_conn *conn, caBM *reply) {
  errno = 0;
  int r = WriteFrame(conn, *reply);
  // A broken pipe or reset peer is not logged.
  if (r < 0 && errno != EPIPE && errno != ECONNRESET)
    syslog(LOG_ERR, "iserver_writereplyBM socket write error.");
  return r;
}

namespace klv::service {

void CBmFrontEnd::ServeMessage(iserver_conn *conn) {
  if (header_read_BM(conn) < 0) {
    syslog(LOG_ERR, "iserver_connected: ERROR header_read_BM");
    return;
  }
  CBinaryMessage *m = BinaryMessage(conn);
  m->reply.Clear();
  iserver_responseBM(conn, &m->reply);
  iserver_writereplyBM(conn, &m->reply);
}

}  // namespace klv::service
