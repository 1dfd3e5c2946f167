// The RPC library's stream transport reads a connection without blocking (which the
// single-threaded loop needs, so that a slow client holds up no one) only when every
// call comes in one fragment: in that mode it takes a record to end with its first
// fragment, so a call written in several, as the library's own clients write every call
// past 64 KiB, is decoded cut short and refused. ServeStreamCalls takes over the
// connections of a listening transport: it accepts them itself and serves each through a
// transport of its own, which assembles every call from all its fragments without
// blocking (CRecordReader) up to the cap, decodes the call and its arguments from that
// record alone and writes each reply as the library does (in fragments of 64 KiB, the
// write given up after 2 s). A record past the cap, or one that holds no call, closes its
// connection with one system-log line; arguments that do not decode from the record get
// GARBAGE_ARGS from the dispatcher. When the descriptors run out, the connection idle
// longest is closed to make room, as the library does.
//
// Not thread-safe: the daemon hands over its one listening transport once, before the
// RPC loop runs, and the loop serves every connection on one thread.
#pragma once

#include <stddef.h>

#include <rpc/rpc.h>

namespace klv::service {

// Accepts the connections of listener, a stream transport made by svctcp_create (or
// svc_vc_create) that the loop has not served yet, and serves their calls of at most
// maxRecord bytes each (the call's header and arguments). One listener per process.
void ServeStreamCalls(SVCXPRT *listener, size_t maxRecord);

}  // namespace klv::service
