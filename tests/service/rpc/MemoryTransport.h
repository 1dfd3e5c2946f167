// CMemoryTransport: an RPC server transport that lives in memory, so the dispatcher
// kelvane_prog_2 can serve calls without sockets or a port mapper. The arguments of the
// next call are raw XDR bytes (as they follow the call header on the wire); every reply
// the dispatcher sends is recorded with its accept status and its encoded results.
// Decoding and freeing go through XDR memory streams, as the library's own transports
// do. Header-only: the tests and the fuzz target of the RPC records share it.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "service/rpc/RpcProcedures.h"

namespace klvtest {

class CMemoryTransport {
 public:
  struct Reply {
    bool accepted = false;            // MSG_ACCEPTED
    accept_stat status = SYSTEM_ERR;  // its accept status
    std::string results;              // the encoded results of a SUCCESS reply
  };

  CMemoryTransport() {
    memset(&m_transport, 0, sizeof(m_transport));
    m_transport.xp_fd = -1;
    m_transport.xp_ops = &kOps;
    m_transport.xp_p1 = this;
  }
  CMemoryTransport(const CMemoryTransport &) = delete;
  CMemoryTransport &operator=(const CMemoryTransport &) = delete;

  // The argument bytes of the next call.
  void SetArguments(const std::string &bytes) { m_arguments = bytes; }
  // The next count replies fail to be sent (they are recorded all the same).
  void FailReplies(int count) { m_failReplies = count; }
  // Serves one call of procedure (program and version as registered).
  void Call(uint32_t procedure) {
    svc_req request;
    memset(&request, 0, sizeof(request));
    request.rq_prog = KELVANE_PROG;
    request.rq_vers = KELVANE_VERS;
    request.rq_proc = procedure;
    request.rq_xprt = &m_transport;
    kelvane_prog_2(&request, &m_transport);
  }
  const std::vector<Reply> &Replies() const { return m_replies; }
  // How many argument records were decoded and how many freed again.
  int Decoded() const { return m_decoded; }
  int Freed() const { return m_freed; }

  // The XDR bytes of a question.
  static std::string Encode(DataIn &in) {
    std::vector<char> buffer(2 << 20);
    XDR x;
    xdrmem_create(&x, buffer.data(), static_cast<u_int>(buffer.size()), XDR_ENCODE);
    bool ok = xdr_DataIn(&x, &in);
    std::string bytes = ok ? std::string(buffer.data(), xdr_getpos(&x)) : std::string();
    xdr_destroy(&x);
    return bytes;
  }
  // Decodes the results of a reply as DataOut: false when they are no DataOut.
  static bool DecodeAnswer(const std::string &results, std::string &text, int &len) {
    std::vector<char> bytes(results.begin(), results.end());
    XDR x;
    xdrmem_create(&x, bytes.data(), static_cast<u_int>(bytes.size()), XDR_DECODE);
    DataOut out;
    memset(&out, 0, sizeof(out));
    bool ok = xdr_DataOut(&x, &out) && xdr_getpos(&x) == bytes.size();
    if (ok) {
      text = out.text ? out.text : "";
      len = out.len;
    }
    xdr_destroy(&x);
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_DataOut), reinterpret_cast<char *>(&out));
    return ok;
  }

 private:
  static CMemoryTransport *Self(SVCXPRT *t) { return static_cast<CMemoryTransport *>(t->xp_p1); }

  static bool_t GetArgs(SVCXPRT *t, xdrproc_t proc, void *where) {
    CMemoryTransport *self = Self(t);
    std::vector<char> &bytes = self->m_decodeBuffer;
    bytes.assign(self->m_arguments.begin(), self->m_arguments.end());
    XDR x;
    xdrmem_create(&x, bytes.data(), static_cast<u_int>(bytes.size()), XDR_DECODE);
    bool_t ok = (*proc)(&x, where);
    xdr_destroy(&x);
    if (!ok) {
      XDR f;
      memset(&f, 0, sizeof(f));
      f.x_op = XDR_FREE;
      (*proc)(&f, where);
      return FALSE;
    }
    self->m_decoded++;
    return TRUE;
  }

  static bool_t FreeArgs(SVCXPRT *t, xdrproc_t proc, void *where) {
    XDR f;
    memset(&f, 0, sizeof(f));
    f.x_op = XDR_FREE;
    Self(t)->m_freed++;
    return (*proc)(&f, where);
  }

  static bool_t SendReply(SVCXPRT *t, rpc_msg *msg) {
    CMemoryTransport *self = Self(t);
    Reply r;
    r.accepted = msg->rm_reply.rp_stat == MSG_ACCEPTED;
    if (r.accepted) {
      r.status = msg->acpted_rply.ar_stat;
      if (r.status == SUCCESS && msg->acpted_rply.ar_results.proc) {
        // Room for any answer, made once per thread: a mebibyte per call would cost the
        // fuzz target more than the call.
        thread_local std::vector<char> buffer(1 << 20);
        XDR x;
        xdrmem_create(&x, buffer.data(), static_cast<u_int>(buffer.size()), XDR_ENCODE);
        if ((*msg->acpted_rply.ar_results.proc)(&x, msg->acpted_rply.ar_results.where))
          r.results.assign(buffer.data(), xdr_getpos(&x));
        xdr_destroy(&x);
      }
    }
    self->m_replies.push_back(r);
    if (self->m_failReplies > 0) {
      self->m_failReplies--;
      return FALSE;
    }
    return TRUE;
  }

  static bool_t Receive(SVCXPRT *, rpc_msg *) { return FALSE; }
  static xprt_stat Status(SVCXPRT *) { return XPRT_IDLE; }
  static void Destroy(SVCXPRT *) {}

  // The operations table is a type nested in SVCXPRT's struct in C++.
  static inline const struct __rpc_svcxprt::xp_ops kOps = {Receive,   Status,   GetArgs,
                                                           SendReply, FreeArgs, Destroy};

  SVCXPRT m_transport;
  std::string m_arguments;
  std::vector<char> m_decodeBuffer;
  std::vector<Reply> m_replies;
  int m_failReplies = 0;
  int m_decoded = 0;
  int m_freed = 0;
};

}  // namespace klvtest
