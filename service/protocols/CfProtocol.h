// CF, the framed filtering protocol of CacheFlow proxies: an options message, answered
// at once, and one URL question per message, answered with a pass or a block verdict
// that carries the decision service's answer text.
//
// Every message starts with its 16-bit length L (at least 12, at most 16,384), the
// version 04 20, the kind (00 80 00 00 options, 00 89 00 00 URL question) and a 32-bit
// identifier that the answer echoes. A URL question carries the client's IPv4 address at
// offset 16 and the URL's 16-bit length at 24, the URL from 26. The decision is the list
// check with no veto categories, user "-" and groups "-".
//
// The per-message fields live in the connection's CBinaryMessage (the URL text in
// client_hdr); the worker serving the connection is their only user.
#pragma once

#include "service/protocols/BinaryFrame.h"

// Reads the rest of a message: 1, or -1 with closing set and one log line.
int header_read_CF(iserver_conn *conn);
// The 20-byte options answer; 0.
int iserver_options_responseCF(iserver_conn *conn, caCF *reply);
// Asks the list check and builds the verdict; 0.
int iserver_responseCF(iserver_conn *conn, caCF *reply);
// Writes the reply frame: iserver_writeblock's result.
int iserver_writereplyCF(iserver_conn *conn, caCF *reply);

namespace klv::service {

constexpr int kCfMaxMessage = 16384;

class CCfFrontEnd : public CBinaryFrontEnd {
 public:
  void ServeMessage(iserver_conn *conn) override;
};

}  // namespace klv::service
