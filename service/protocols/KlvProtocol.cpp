/*
 * Serves KLV questions. header_read_KELVANE reads a message in stages and splits it into user, URL
 * and data pointers inside the connection's header buffer, keeping them in its CBinaryMessage.
 * When downloads are on, KlvContentStep replaces that data with the page's first bytes.
 * iserver_responseKELVANE then asks the URL check and BuildKlvAnswer frames the answer, which
 * ServeMessage writes.
 */
#include "service/protocols/KlvProtocol.h"

#include <stdlib.h>
#include <string.h>

#include "process/settings/ProcessSettings.h"
#include "service/protocols/ContentStep.h"

using namespace klv::service;

namespace {

constexpr int kHeader = 4;
constexpr int kMinMessage = 10;
constexpr int kDownloadBytes = 4096;
// This is the largest n whose frame length 4 + n still fits in 16 bits.
constexpr int kMaxAnswer = 65535 - kHeader;

}  // namespace

int header_read_KELVANE(iserver_conn *conn) {
  CBinaryMessage *m = BinaryMessage(conn);
  if (!m) return -1;
  // The marker is judged as soon as its two bytes are in, the length once four are.
  if (FrameFill(conn, 2, kKlvMaxMessage) != FrameRead::kOk)
    return RefuseMessage(conn, "header_read_KELVANE: message cut short");
  const unsigned char *b = reinterpret_cast<const unsigned char *>(conn->icap_hdr->data);
  // The message is refused only when both marker bytes are nonzero.
  if (b[0] != 0 && b[1] != 0)
    return RefuseMessage(conn, "header_read_KELVANE: error while parsing KELVANE msg");
  if (FrameFill(conn, kHeader, kKlvMaxMessage) != FrameRead::kOk)
    return RefuseMessage(conn, "header_read_KELVANE: message cut short");
  b = reinterpret_cast<const unsigned char *>(conn->icap_hdr->data);
  uint16_t length = GetU16BE(b + 2);
  if (length < kMinMessage) return RefuseMessage(conn, "header_read_KELVANE: msg too short");
  switch (FrameFill(conn, length, kKlvMaxMessage)) {
    case FrameRead::kOk:
      break;
    case FrameRead::kTooLong:
      return RefuseMessage(conn, "header_read_KELVANE: headers exceeds 16 KB");
    case FrameRead::kCutShort:
      return RefuseMessage(conn, "header_read_KELVANE: message cut short");
  }
  // Bytes past L belong to no question that is answered: the peer waits for each answer.
  char *d = conn->icap_hdr->data;
  conn->icap_hdr->length = length;
  d[length] = '\0';
  m->msg_len = length;
  m->client_addr = GetU32BE(reinterpret_cast<unsigned char *>(d) + 4);
  // The user starts at 8, after the marker, length and address. Its NUL must lie before the last
  // byte so that at least one byte is left for the URL. For example, L = 10 with a NUL at 8 gives
  // user "" and a one-byte URL at 9.
  char *userEnd = static_cast<char *>(memchr(d + 8, 0, static_cast<size_t>(length - 8)));
  if (!userEnd || userEnd - d >= length - 1)
    return RefuseMessage(conn, "header_read_KELVANE: URL not found");
  m->klv_user = d + 8;
  m->klv_url = userEnd + 1;
  // A URL without its NUL runs to L, where the buffer's own NUL ends it.
  char *urlEnd =
      static_cast<char *>(memchr(m->klv_url, 0, static_cast<size_t>(d + length - m->klv_url)));
  // Data exists only when the URL's NUL comes before the last byte; a NUL at L − 1 leaves no data.
  if (urlEnd && urlEnd - d < length - 1) {
    m->klv_data = urlEnd + 1;
    m->klv_data_len = static_cast<int>(d + length - m->klv_data);
  } else {
    m->klv_data = nullptr;
    m->klv_data_len = 0;
  }
  return 1;
}

namespace klv::service {

void BuildKlvAnswer(const char *answer, int n, CReplyFrame &reply) {
  // A null answer or a negative n gives an empty answer, 00 00 00 04, which is the pass.
  if (!answer || n < 0) n = 0;
  if (n > kMaxAnswer) n = kMaxAnswer;
  reply.PutU16BE(0);
  reply.PutU16BE(static_cast<uint16_t>(kHeader + n));
  reply.PutBytes(answer, static_cast<size_t>(n));
}

void KlvContentStep(iserver_conn *conn) {
  CBinaryMessage *m = BinaryMessage(conn);
  if (!m) return;
  DownloadTarget target;
  // Any data the question carried is dropped first, so a URL that is not a text page, or a
  // download of no bytes, leaves none.
  m->klv_data = nullptr;
  m->klv_data_len = 0;
  if (!TextDownloadTarget(m->klv_url, target)) return;
  tipo_params params;
  params.url = &target.url[0];
  params.path = &target.path[0];
  params.host = &target.host[0];
  params.port = target.port;
  m->klv_download.resize(kDownloadBytes + 1);
  int size = kDownloadBytes;
  RegisteredDecisions().Download(params, size, m->klv_download.data());
  // The size the download reports is clamped to 0 to 4,096 before it becomes the data length.
  if (size < 0) size = 0;
  if (size > kDownloadBytes) size = kDownloadBytes;
  if (size > 0) {
    m->klv_data = m->klv_download.data();
    m->klv_data_len = size;
  }
}

void CKlvFrontEnd::ServeMessage(iserver_conn *conn) {
  if (header_read_KELVANE(conn) < 0) return;
  if (g_bDownloadContent) KlvContentStep(conn);
  CBinaryMessage *m = BinaryMessage(conn);
  m->reply.Clear();
  iserver_responseKELVANE(conn, &m->reply);
  WriteFrame(conn, m->reply);
}

}  // namespace klv::service

int iserver_responseKELVANE(iserver_conn *conn, caCF *reply) {
  CBinaryMessage *m = BinaryMessage(conn);
  if (!m) return 0;
  char ip[16];
  DottedAddress(m->client_addr, ip);
  static char empty[] = "";
  // The URL check writes a NUL over the last byte of the data: it gets its own copy, in
  // a buffer the connection keeps.
  bool hasData = m->klv_data && m->klv_data_len > 0;
  if (hasData) {
    size_t n = static_cast<size_t>(m->klv_data_len);
    m->klv_data_copy.resize(n + 1);
    memcpy(m->klv_data_copy.data(), m->klv_data, n);
    m->klv_data_copy[n] = '\0';
  }
  UrlQuestion q;
  // A null URL or user becomes an empty string, so the check never gets a null.
  q.url = m->klv_url ? m->klv_url : empty;
  q.client_ip = ip;
  q.user = m->klv_user ? m->klv_user : empty;
  q.data = hasData ? m->klv_data_copy.data() : nullptr;
  q.data_len = hasData ? m->klv_data_len : 0;
  int length = 0;
  // The answer's bytes are put into reply before the answer is released with free.
  char *answer = RegisteredDecisions().CheckUrl(q, length);
  BuildKlvAnswer(answer, answer ? length : 0, *reply);
  free(answer);
  return 0;
}
