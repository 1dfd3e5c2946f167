#include "service/rpc/DatagramCalls.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>

// The transport's private record (its buffer size and decoding stream).
#include <rpc/svc_dg.h>

namespace klv::service {
namespace {

using Operations = struct __rpc_svcxprt::xp_ops;

// The library's own operations of the bounded transport and ours around them.
const Operations *g_library = nullptr;
Operations g_bounded;
// The bytes of the datagram being served, at most the transport's buffer.
size_t g_received = 0;

svc_dg_data *Private(SVCXPRT *transport) {
  return static_cast<svc_dg_data *>(transport->xp_p2);
}

bool_t Receive(SVCXPRT *transport, rpc_msg *message) {
  // The whole size of the datagram waiting (MSG_TRUNC), read before the library takes it;
  // nothing waiting is nothing received, as for the library.
  ssize_t size = recv(transport->xp_fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  if (size < 0) return FALSE;
  svc_dg_data *data = Private(transport);
  g_received = std::min(static_cast<size_t>(size), data->su_iosz);
  if (!g_library->xp_recv(transport, message)) return FALSE;
  // A header that needed more bytes than arrived was completed from an earlier datagram.
  return XDR_GETPOS(&data->su_xdrs) <= g_received;
}

bool_t GetArguments(SVCXPRT *transport, xdrproc_t decode, void *where) {
  svc_dg_data *data = Private(transport);
  XDR whole = data->su_xdrs;
  u_int at = XDR_GETPOS(&whole);
  u_int own = at <= g_received ? static_cast<u_int>(g_received - at) : 0;
  // The datagram's bytes after the header: the library decodes the arguments from a
  // stream that ends with them, then goes on with its own stream.
  XDR rest = whole;
  char *bytes = reinterpret_cast<char *>(XDR_INLINE(&rest, own));
  if (!bytes) return FALSE;
  xdrmem_create(&data->su_xdrs, bytes, own, XDR_DECODE);
  bool_t decoded = g_library->xp_getargs(transport, decode, where);
  data->su_xdrs = whole;
  return decoded;
}

}  // namespace

void BoundDatagramCalls(SVCXPRT *transport) {
  g_library = transport->xp_ops;
  g_bounded = *g_library;
  g_bounded.xp_recv = Receive;
  g_bounded.xp_getargs = GetArguments;
  transport->xp_ops = &g_bounded;
}

}  // namespace klv::service
