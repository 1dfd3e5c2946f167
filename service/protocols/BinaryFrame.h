// What the binary proxy protocols (KLV, CF, PIX, BM, UFP, CSP) share: big-endian byte
// access, the growable reply frame every answer is built in, the frame reader that
// collects a message's bytes from the connection into icap_hdr under a cap, the
// per-message fields of the connection record, and the content step's download target.
//
// Every integer on these wires has a fixed width and an explicit byte order; frames are
// read and written byte by byte, never by copying a struct or storing a long.
//
// CBinaryMessage lives in iserver_conn::proto_state and belongs to the worker serving
// that connection (no lock). CReplyFrame is a plain value owned by its user.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "service/server/ProtocolServer.h"

namespace klv::service {

inline uint16_t GetU16BE(const unsigned char *p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t GetU32BE(const unsigned char *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// The dotted text of an IPv4 address given as its 32-bit value (first octet in the most
// significant byte, as GetU32BE reads it off the wire); out holds 16 bytes.
void DottedAddress(uint32_t address, char out[16]);

// A reply frame under construction: grows with its content (no fixed reply area), so an
// answer carrying a long block text is never cut by the buffer; the builders cut texts
// to what their length fields can carry instead.
class CReplyFrame {
 public:
  void Clear() { m_bytes.clear(); }
  size_t Size() const { return m_bytes.size(); }
  const char *Data() const { return m_bytes.data(); }
  const unsigned char *Bytes() const {
    return reinterpret_cast<const unsigned char *>(m_bytes.data());
  }

  void PutU8(uint8_t v) { m_bytes.push_back(static_cast<char>(v)); }
  void PutU16BE(uint16_t v);
  void PutU32BE(uint32_t v);
  void PutBytes(const void *data, size_t n);
  void PutZeros(size_t n) { m_bytes.append(n, '\0'); }
  // Overwrites a field already put (at + width must lie inside the frame).
  void SetU16BE(size_t at, uint16_t v);
  void SetU32BE(size_t at, uint32_t v);

 private:
  std::string m_bytes;
};

// The per-message fields of the binary front ends (cleared between messages but for
// csp_command, which keeps the last URL question's code of the connection), and what a
// front end keeps for the life of its connection (the reply frame, reused).
struct CBinaryMessage {
  // KLV, CF, PIX
  uint16_t msg_len = 0;
  uint16_t msg_code = 0;
  uint32_t msg_kind = 0;
  uint32_t msg_id = 0;
  uint32_t client_addr = 0;
  int cf_request = 0;
  // KLV: texts inside icap_hdr; klv_data inside icap_hdr or klv_download. The download
  // buffer and the URL check's copy of the data keep their room for the connection's
  // next messages.
  char *klv_user = nullptr;
  char *klv_url = nullptr;
  char *klv_data = nullptr;
  int klv_data_len = 0;
  std::vector<char> klv_download;
  std::vector<char> klv_data_copy;
  // PIX
  int pix_url_request = 0;
  char pix_user[256] = "";
  // BM: the identifier as its two bytes in question order, the flags as '0'/'1'.
  unsigned char bm_id[2] = {0, 0};
  unsigned char bm_flag_bytes[8] = {};
  char bm_flags[65] = "";
  // UFP request kinds
  int ufp_url = 0;
  int ufp_confirm = 0;
  int ufp_hello = 0;
  int ufp_dictionary = 0;
  // CSP request kinds and the code of the last URL question of the connection
  int csp_url = 0;
  int csp_syn = 0;
  uint32_t csp_command = 0;

  CReplyFrame reply;

  void ResetMessage();
};

// The message fields of a connection, created on first use (null only when memory ran
// out, which also sets closing).
CBinaryMessage *BinaryMessage(iserver_conn *conn);

// How a frame read ended.
enum class FrameRead {
  kOk,        // icap_hdr holds at least the bytes asked for
  kCutShort,  // the stream ended, failed or went silent first (closing set)
  kTooLong,   // the bytes asked for pass the cap (nothing read; closing set)
};

// Makes icap_hdr hold at least need bytes of the message: appends the unread bytes of
// readbuf, then reads blocks from the connection until enough arrived. Whole blocks are
// appended, so icap_hdr may hold up to 4,095 bytes past need (the walk of the framed
// protocols needs them; the single-message protocols drop them).
FrameRead FrameFill(iserver_conn *conn, long long need, int cap);

// A message of back-to-back frames, each starting with its own length (lengthBytes 2 or
// 4, big-endian, the frame's header of headerBytes included), read until the frames end
// exactly where the received bytes do. frames receives each frame's offset and length.
enum class FrameWalk {
  kOk,
  kBadLength,  // a frame shorter than its header (zero included): nothing more is read
  kTooLong,    // the message would pass cap
  kCutShort,   // the stream ended, failed or went silent inside a frame
};
struct FrameSpan {
  size_t offset;
  size_t length;
};
FrameWalk ReadFrames(iserver_conn *conn, int lengthBytes, int headerBytes, int cap,
                     std::vector<FrameSpan> &frames);
// ReadFrames under kMaxBinaryMessage for the reader named who ("header_read_UFP"): 1
// when the message came whole; else the message is refused (RefuseMessage) with the
// line "<who>: frame length out of range", "<who>: message exceeds 1 MB" or
// "<who>: message cut short", and the result is -1.
int ReadFramesOrRefuse(iserver_conn *conn, int lengthBytes, int headerBytes, const char *who,
                       std::vector<FrameSpan> &frames);

// Where the content step downloads a page from: the URL, its path (from the first '/'
// after "://", or "/"), host and port (80 when the URL names none or no number).
struct DownloadTarget {
  std::string url;
  std::string path;
  std::string host;
  int port = 80;
};
// Whether url looks like a text page (its file type); fills target when it does.
bool TextDownloadTarget(const char *url, DownloadTarget &target);

// The length of a decision answer as text: reply_len bytes, stopping at a NUL, and at
// most max.
size_t AnswerTextLength(const char *reply, int replyLen, size_t max);

// Writes the frame with iserver_writeblock: its size, or -1 (closing set).
int WriteFrame(iserver_conn *conn, const CReplyFrame &frame);

// Drops a malformed message: logs line, marks the connection closing, returns -1.
int RefuseMessage(iserver_conn *conn, const char *line);

// The base of the binary front ends: their message fields live in proto_state, cleared
// between messages and freed with the connection.
class CBinaryFrontEnd : public CProtocolFrontEnd {
 public:
  void ResetMessage(iserver_conn *conn) override;
  void ReleaseConnection(iserver_conn *conn) override;
};

// The cap of one message of PIX, BM, UFP and CSP, whose own fields set none (or one in
// the gigabytes): a longer message closes the connection.
constexpr int kMaxBinaryMessage = 1 << 20;

}  // namespace klv::service

// The reply records of the protocols: one growable frame each.
using caCF = klv::service::CReplyFrame;
using caPIX = klv::service::CReplyFrame;
using caBM = klv::service::CReplyFrame;
using caUFP = klv::service::CReplyFrame;
using caCSP = klv::service::CReplyFrame;
