// BM, the N2H2 filtering protocol as BM proxies speak it: each question carries the URL
// and the 64 category flags of the proxy's own policy; the answer is an 11-byte allow or
// deny verdict without block text.
//
// Question (17 + u bytes): 01 20, eight flag bytes (flag i is bit i mod 8 of byte
// 2 + i / 8, bit 0 the least significant), three unused bytes, a 2-byte identifier, the
// URL's 16-bit length u, the URL. Answer: the identifier as it came, then 01 and eight
// zero bytes (allow) or 02 and the question's flag bytes (deny). Flags 0 and 1 clear
// allow without asking; otherwise the list check decides, with no veto when flag 0 is
// set and else the daemon's categories named like the flagged ones (etc/n2h2.acl, read
// at start-up into g_categoriesmapper). Every block answer the decision service builds
// under BM is also queued for "/cgi-bin/get_queued_stop_page".
//
// A question with a wrong start is dropped and the connection reads the next one.
// The per-message fields live in the connection's CBinaryMessage (the URL in
// client_hdr); the worker serving the connection is their only user.
#pragma once

#include "service/protocols/BinaryFrame.h"

// Reads the rest of a question: 1, or -1 (closing set only when the connection failed).
int header_read_BM(iserver_conn *conn);
// Builds the verdict; 0.
int iserver_responseBM(iserver_conn *conn, caBM *reply);
// Writes the reply: its size, or a negative value (closing set).
int iserver_writereplyBM(iserver_conn *conn, caBM *reply);
// The flags whose categories veto (the decision service names them in its categories
// through the map): none (null) when flag 0 is set, else flags itself.
const char *BMVetoFlags(const char *flags);

namespace klv::service {

class CBmFrontEnd : public CBinaryFrontEnd {
 public:
  void ServeMessage(iserver_conn *conn) override;
};

}  // namespace klv::service
