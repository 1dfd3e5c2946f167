// The procedures of the RPC program and its dispatcher.
//
// kelvane_prog_2 serves one call of version 2: procedure 0 answers empty, 2 is the URL
// check check_2_svc, 3 the URL check on content the daemon downloads itself
// (check_get_2_svc); any other number gets PROC_UNAVAIL, arguments that do not decode
// GARBAGE_ARGS (and one system-log line), a reply that cannot be sent SYSTEM_ERR.
//
// The RPC loop serves one call at a time on the main thread: check_2_svc keeps its answer
// in a record of its own, valid until its next call. Not for concurrent callers.
#pragma once

#include "service/rpc/KelvaneRpc.h"

// The service routine of version 2, handed to svc_register.
void kelvane_prog_2(struct svc_req *request, SVCXPRT *transport);

namespace klv::service {

// The room of the download of procedure 3: the first 4,096 bytes of the page.
constexpr int kRpcDownloadBytes = 4096;

}  // namespace klv::service
