// KLV, the daemon's own request protocol: one framed URL question per message, one
// framed answer carrying the decision service's answer bytes, on a connection that
// stays open for the next question.
//
// Question: a 2-byte marker with at least one zero byte, the 16-bit length L of the
// whole message (at least 10, at most 16,384), the client's IPv4 address, the user
// name and the URL each NUL-terminated, then request bytes up to L. Answer: 00 00, the
// frame length 4 + n, the n answer bytes (00 00 00 04 lets the request pass).
//
// The per-message fields live in the connection's CBinaryMessage; the worker serving
// the connection is their only user.
#pragma once

#include "service/protocols/BinaryFrame.h"

// Reads the rest of a question whose first bytes are in readbuf and splits it: 1, or -1
// with closing set and one log line.
int header_read_KELVANE(iserver_conn *conn);
// Asks the decision service's URL check and builds the answer frame in reply; 0.
int iserver_responseKELVANE(iserver_conn *conn, caCF *reply);

namespace klv::service {

// The cap of a KLV message.
constexpr int kKlvMaxMessage = 16384;

// The content step: for a URL that looks like a text page, the start of the page
// (plain download, 4,096 bytes) becomes the question's data; any other URL gets none.
void KlvContentStep(iserver_conn *conn);

// Builds the answer frame for n answer bytes (cut to what the length field carries).
void BuildKlvAnswer(const char *answer, int n, CReplyFrame &reply);

class CKlvFrontEnd : public CBinaryFrontEnd {
 public:
  void ServeMessage(iserver_conn *conn) override;
};

}  // namespace klv::service
