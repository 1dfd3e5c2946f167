// Registration of the binary proxy protocols in the protocol server's table: KLV (3),
// CF (4), PIX (5), BM (6), UFP (7) and CSP (8). A process serving UFP or CSP gets its
// request queue here, before the server accepts the first connection.
#pragma once

namespace klv::service {

// Installs the six front ends (static objects, never freed) and, when cinfo.protocol is
// 7 or 8, creates g_pListUFP. Call before the server accepts.
void RegisterBinaryFrontEnds();

}  // namespace klv::service
