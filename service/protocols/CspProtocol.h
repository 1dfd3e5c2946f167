// CSP, a framed filtering protocol of the CF family: the proxy opens with a
// synchronisation frame and then sends URL questions, several of which may share one
// message; the daemon answers the synchronisation frame first, then every question of
// the message with a verdict frame.
//
// Every frame from the proxy starts with a 12-byte header: its 16-bit length (header
// included), the operation code (04 20 00 80 synchronisation, 04 20 00 81 URL question
// with a 4-byte URL length, 04 20 00 8B with a 2-byte one; others are skipped), a 32-bit
// identifier and a 16-bit value that the verdict echoes. A question carries the client's
// IPv4 address at 16 and the URL's length at 24, the URL after it. Answers carry their
// full size in their length field: the block verdict is 20 + n bytes (code, identifier,
// value, 00 01 00 01, n, the n text bytes), so a proxy that reads frames by their length
// stays in step.
//
// Questions wait in the request queue (ListUFP.h) until the same connection answers
// them. The per-message flags live in the connection's CBinaryMessage.
#pragma once

#include "service/protocols/BinaryFrame.h"

// Reads a message of frames and queues its URL questions: 1 when it held a question or
// a synchronisation frame, else -1 with closing set and one log line.
int header_read_CSP(iserver_conn *conn);
// The 20-byte synchronisation answer; 0.
int iserver_responseCSP_SYN(iserver_conn *conn, caCSP *reply);
// The verdicts of every question this connection queued; 0.
int iserver_responseCSP(iserver_conn *conn, caCSP *reply);
int iserver_writereplyCSP(iserver_conn *conn, caCSP *reply);
// The 32 bits of value as '0'/'1' characters, most significant first, and a NUL (33 bytes).
void dec_bin32(uint32_t value, char *out);

namespace klv::service {

class CCspFrontEnd : public CBinaryFrontEnd {
 public:
  void ServeMessage(iserver_conn *conn) override;
  void ReleaseConnection(iserver_conn *conn) override;
};

}  // namespace klv::service
