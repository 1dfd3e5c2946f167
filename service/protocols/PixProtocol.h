// PIX, the N2H2 filtering protocol of PIX firewalls: one framed question per web
// request (or a keep-alive), one short framed verdict each.
//
// Question (at least 18 bytes): code (02 03 keep-alive; 02 00 or any other value a URL
// question), a 32-bit identifier the answer echoes, the client's and the server's IPv4
// addresses, the URL's length u and the user name's length w (its NUL counted), the URL,
// a NUL and the user name. Answer: the code written least significant byte first (03 02
// keep-alive, 00 02 pass, 01 02 block), the identifier, and 0 or, for a block, the text's
// length n (32 bits), the n text bytes and a NUL. The decision is the list check with no
// veto categories; a passing text page may be downloaded and judged by its content while
// the download gate allows it.
//
// The per-message fields live in the connection's CBinaryMessage (the URL in
// client_hdr); the worker serving the connection is their only user.
#pragma once

#include "service/protocols/BinaryFrame.h"

// Reads the rest of a message: 1, or -1 with closing set and one log line.
int header_read_PIXN2H2(iserver_conn *conn);
// Builds the keep-alive answer or asks the decision and builds the verdict; 0.
int iserver_responsePIXN2H2(iserver_conn *conn, caPIX *reply);
// Writes the reply: its size, or a negative value (closing set).
int iserver_writereplyPIX(iserver_conn *conn, caPIX *reply);

namespace klv::service {

class CPixFrontEnd : public CBinaryFrontEnd {
 public:
  void ServeMessage(iserver_conn *conn) override;
};

}  // namespace klv::service
