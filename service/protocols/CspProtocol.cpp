/*
 * Reads CSP messages of several frames and queues each URL question in the shared request queue
 * under its connection. header_read_CSP sets csp_syn and csp_url in the connection's
 * CBinaryMessage, and CCspFrontEnd::ServeMessage uses those flags to answer the synchronisation
 * first. The verdicts come after it, built by iserver_responseCSP as it drains every filled slot
 * the connection owns. ReleaseConnection frees the connection's slots before the base release.
 */
#include "service/protocols/CspProtocol.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "service/protocols/ContentStep.h"
#include "service/protocols/ListUFP.h"

using namespace klv::service;

namespace {

constexpr int kHeader = 12;
constexpr uint32_t kOpSync = 0x04200080;
constexpr uint32_t kOpLong = 0x04200081;
constexpr uint32_t kOpShort = 0x0420008B;
constexpr int kAnswerBytes = 20;
// The text is cut so that the 20-byte frame plus its text still fits the 16-bit length field,
// which allows at most 65,515 text bytes.
constexpr size_t kMaxText = 65535 - kAnswerBytes;

// Where the URL of a question frame starts and how long it is; false when it does not
// lie inside the frame.
bool QuestionUrl(const unsigned char *frame, size_t length, uint32_t op, size_t &at, size_t &n) {
  // Example: an 04 20 00 8B question has a 2-byte length at 24, so its URL starts at 26; with a
  // frame length of 40 and a length field of 14, the check 14 ≤ 40 − 26 holds.
  size_t lengthField = op == kOpLong ? 4 : 2;
  at = 24 + lengthField;
  if (length < at) return false;
  n = op == kOpLong ? GetU32BE(frame + 24) : GetU16BE(frame + 24);
  return n <= length - at;
}

void PutEcho(CReplyFrame &reply, const CRequestUFP &r) {
  reply.PutU32BE(r.code);
  reply.PutU32BE(r.id);
  reply.PutU16BE(r.value);
}

}  // namespace

int header_read_CSP(iserver_conn *conn) {
  CBinaryMessage *m = BinaryMessage(conn);
  if (!m) return -1;
  m->csp_url = m->csp_syn = 0;
  std::vector<FrameSpan> frames;
  if (ReadFramesOrRefuse(conn, 2, kHeader, "header_read_CSP", frames) < 0) return -1;
  const unsigned char *b = reinterpret_cast<const unsigned char *>(conn->icap_hdr->data);
  size_t at = 0, n = 0;
  // Every question is checked before any is queued, so one bad frame refuses the whole message and
  // leaves nothing in the queue.
  for (const FrameSpan &f : frames) {
    uint32_t op = GetU32BE(b + f.offset + 2);
    if ((op == kOpLong || op == kOpShort) && !QuestionUrl(b + f.offset, f.length, op, at, n))
      return RefuseMessage(conn, "header_read_CSP: URL question out of its frame");
  }
  if (!g_pListUFP) return RefuseMessage(conn, "header_read_CSP: no request queue");
  int slot = -1;
  for (const FrameSpan &f : frames) {
    const unsigned char *p = b + f.offset;
    uint32_t op = GetU32BE(p + 2);
    if (op == kOpSync) {
      m->csp_syn = 1;
      continue;
    }
    if (op != kOpLong && op != kOpShort) continue;
    QuestionUrl(p, f.length, op, at, n);
    const char *urlAt = reinterpret_cast<const char *>(p + at);
    // strnlen stops at an embedded NUL, so the URL is cut there and never runs past n bytes.
    std::string url(urlAt, strnlen(urlAt, n));
    m->csp_command = op;
    m->csp_url = 1;
    // A message takes one slot, at its first question, so a message with only a synchronisation
    // frame takes none.
    if (slot < 0) slot = g_pListUFP->GetPosicionInsertar(conn);
    g_pListUFP->AddCSP(slot, GetU32BE(p + 16), url.c_str(), GetU32BE(p + 6), GetU16BE(p + 10), op);
  }
  // The slot is handed over only after every question is in, so the answer builder never sees a
  // half-filled slot.
  if (slot >= 0) g_pListUFP->DesbloqueaLista(slot);
  if (!m->csp_url && !m->csp_syn)
    return RefuseMessage(conn, "header_read_CSP: no synchronisation and no URL question");
  return 1;
}

int iserver_responseCSP_SYN(iserver_conn *, caCSP *reply) {
  reply->PutU16BE(kAnswerBytes);
  reply->PutU32BE(kOpSync);
  reply->PutU32BE(0);
  reply->PutU16BE(44444);
  reply->PutU32BE(0x0000FFFF);
  reply->PutU32BE(0);
  return 0;
}

int iserver_responseCSP(iserver_conn *conn, caCSP *reply) {
  if (!g_pListUFP) return 0;
  IRequestDecisions &decisions = RegisteredDecisions();
  // Drains every filled slot of this connection, oldest first, and gives each record one verdict
  // frame, so a single reply may hold several frames.
  for (int slot; (slot = g_pListUFP->GetCabecera(conn)) != -1;) {
    int count = g_pListUFP->GetTamanioLista(slot);
    for (int i = 0; i < count; i++) {
      CRequestUFP r;
      if (!g_pListUFP->GetNodoCSP(slot, i, r)) break;
      char ip[16];
      DottedAddress(r.address, ip);
      std::string url = r.url, data = r.url;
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
      decisions.CheckLists(&in, &out, nullptr, nullptr);
      std::string content;
      const char *text = nullptr;
      size_t n = 0;
      if (out.reply && out.reply_len > 0) {
        text = out.reply;
        n = AnswerTextLength(out.reply, out.reply_len, kMaxText);
      } else if (ContentStepBlocks(r.url.c_str(), ip, "-", nullptr, false, content)) {
        text = content.c_str();
        n = AnswerTextLength(content.c_str(), static_cast<int>(content.size()), kMaxText);
      }
      if (text) {
        // A block frame is 20 + n bytes: the echo, 00 01 00 01, n and the text. For example, a
        // 30-byte text makes a 50-byte frame.
        reply->PutU16BE(static_cast<uint16_t>(kAnswerBytes + n));
        PutEcho(*reply, r);
        reply->PutU32BE(0x00010001);
        reply->PutU32BE(static_cast<uint32_t>(n));
        reply->PutBytes(text, n);
      } else {
        // A pass frame is 20 bytes: the echo and eight zero bytes.
        reply->PutU16BE(kAnswerBytes);
        PutEcho(*reply, r);
        reply->PutZeros(8);
      }
      free(out.reply);
    }
    // The slot is given back even when a record could not be read, so the next GetCabecera moves
    // on to the next slot.
    g_pListUFP->LiberaLista(slot);
  }
  return 0;
}

int iserver_writereplyCSP(iserver_conn *conn, caCSP *reply) {
  return WriteFrame(conn, *reply);
}

void dec_bin32(uint32_t value, char *out) {
  for (int i = 0; i < 32; i++) out[i] = (value >> (31 - i)) & 1 ? '1' : '0';
  out[32] = '\0';
}

namespace klv::service {

void CCspFrontEnd::ServeMessage(iserver_conn *conn) {
  if (header_read_CSP(conn) < 0) return;
  CBinaryMessage *m = BinaryMessage(conn);
  if (m->csp_syn) {
    m->reply.Clear();
    iserver_responseCSP_SYN(conn, &m->reply);
    iserver_writereplyCSP(conn, &m->reply);
    m->csp_syn = 0;
  }
  if (m->csp_url) {
    m->reply.Clear();
    iserver_responseCSP(conn, &m->reply);
    // When no slot of this connection waited, the reply stays empty and nothing is written.
    if (m->reply.Size()) iserver_writereplyCSP(conn, &m->reply);
    m->csp_url = 0;
  }
}

void CCspFrontEnd::ReleaseConnection(iserver_conn *conn) {
  // Frees every slot the closing connection still holds, in any state.
  if (g_pListUFP) g_pListUFP->DropOwner(conn);
  CBinaryFrontEnd::ReleaseConnection(conn);
}

}  // namespace klv::service
