// The RPC library's datagram transport reads every call into one receive buffer that it
// keeps for the next one, and decodes the call without bounding the decoding by the bytes
// that arrived: a call whose header or arguments are missing or cut short would be
// completed with the bytes of an earlier caller's datagram still in the buffer, and be
// decided as that caller's question. BoundDatagramCalls wraps the operations of such a
// transport so that each call decodes only the bytes of its own datagram: a header that
// runs past them drops the datagram, as one whose header does not decode; arguments that
// run past them do not decode, and the dispatcher answers GARBAGE_ARGS, as the stream
// transport does for a record cut short.
//
// Not thread-safe: the daemon bounds its one datagram transport once, before the RPC
// loop runs, and the loop serves one call at a time on one thread.
#pragma once

#include <rpc/rpc.h>

namespace klv::service {

// Bounds the calls of transport, a datagram transport made by svcudp_create (or
// svc_dg_create) that the loop has not served yet. One transport per process.
void BoundDatagramCalls(SVCXPRT *transport);

}  // namespace klv::service
