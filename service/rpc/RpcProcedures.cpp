#include "service/rpc/RpcProcedures.h"

#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <syslog.h>

#include <vector>

#include "process/settings/ProcessExit.h"
#include "process/settings/ProcessSettings.h"
#include "service/decision/RequestDecisions.h"
#include "service/protocols/BinaryFrame.h"
#include "service/protocols/ContentStep.h"

namespace {

// The RPC library takes every XDR routine as one pointer type; going through void (*)()
// says the cast is meant.
template <typename F>
xdrproc_t Xdr(F routine) {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(routine));
}

char g_empty[] = "";
// The answer of the last call; its text is malloc'ed, or g_empty.
DataOut g_answer = {g_empty, 0};

void ForgetAnswer() {
  if (g_answer.text != g_empty) free(g_answer.text);
  g_answer.text = g_empty;
  g_answer.len = 0;
}

// The caller's address as text, for the log line of a malformed call.
void CallerText(SVCXPRT *transport, char *out, size_t size) {
  snprintf(out, size, "unknown");
  const netbuf *caller = svc_getrpccaller(transport);
  if (!caller || !caller->buf || caller->len == 0) return;
  char host[NI_MAXHOST];
  if (getnameinfo(static_cast<const sockaddr *>(caller->buf), caller->len, host, sizeof(host),
                  nullptr, 0, NI_NUMERICHOST) == 0)
    snprintf(out, size, "%s", host);
}

}  // namespace

DataOut *check_2_svc(DataIn *in, struct svc_req *) {
  ForgetAnswer();
  if (!in) return &g_answer;
  klv::service::IRequestDecisions *decisions = klv::service::RequestDecisions();
  if (!decisions) {
    // Never an answer that lets the request pass: the caller gets a system error.
    static bool logged = false;
    if (!logged) syslog(LOG_ERR, "check_2_svc: no decision service registered, calls refused");
    logged = true;
    return nullptr;
  }
  // The check uses content_len bytes, never more than arrived and never fewer than none.
  int length = in->content_len;
  int received = static_cast<int>(in->content.content_len);
  if (length > received) length = received;
  if (length < 0) length = 0;
  klv::service::UrlQuestion question;
  question.url = in->url ? in->url : g_empty;
  question.client_ip = in->ip ? in->ip : g_empty;
  question.user = in->user ? in->user : g_empty;
  question.data = length > 0 ? in->content.content_val : nullptr;
  question.data_len = question.data ? length : 0;
  question.rpc = true;
  int replyLen = 0;
  char *reply = decisions->CheckUrl(question, replyLen);
  if (reply) {
    g_answer.text = reply;
    g_answer.len = replyLen;
  }
  return &g_answer;
}

DataOut *check_get_2_svc(DataIn *in, struct svc_req *request) {
  if (!in) return check_2_svc(in, request);
  using klv::service::kRpcDownloadBytes;
  // One byte more than the download's room: the URL check ends its data with a NUL.
  std::vector<char> page(kRpcDownloadBytes + 1, '\0');
  int size = 0;
  klv::service::DownloadTarget target;
  if (g_bDownloadContent && klv::service::RequestDecisions() &&
      klv::service::TextDownloadTarget(in->url, target)) {
    tipo_params params;
    params.url = &target.url[0];
    params.path = &target.path[0];
    params.host = &target.host[0];
    params.port = target.port;
    size = kRpcDownloadBytes;
    klv::service::RegisteredDecisions().Download(params, size, page.data());
    if (size < 0) size = 0;
    if (size > kRpcDownloadBytes) size = kRpcDownloadBytes;
  }
  // The caller's own content is never used here; its fields are put back afterwards,
  // so that the RPC library frees what it decoded.
  DataIn asked = *in;
  in->content.content_val = size > 0 ? page.data() : nullptr;
  in->content.content_len = static_cast<u_int>(size);
  in->content_len = size;
  DataOut *answer = check_2_svc(in, request);
  in->content = asked.content;
  in->content_len = asked.content_len;
  return answer;
}

void kelvane_prog_2(struct svc_req *request, SVCXPRT *transport) {
  DataOut *(*procedure)(DataIn *, struct svc_req *) = nullptr;
  switch (request->rq_proc) {
    case NULLPROC:
      svc_sendreply(transport, Xdr(xdr_void), nullptr);
      return;
    case CHECK:
      procedure = check_2_svc;
      break;
    case CHECK_GET:
      procedure = check_get_2_svc;
      break;
    default:
      svcerr_noproc(transport);
      return;
  }
  DataIn argument;
  memset(&argument, 0, sizeof(argument));
  xdrproc_t decode = Xdr(xdr_DataIn);
  if (!svc_getargs(transport, decode, reinterpret_cast<caddr_t>(&argument))) {
    svcerr_decode(transport);
    char caller[NI_MAXHOST];
    CallerText(transport, caller, sizeof(caller));
    syslog(LOG_ERR, "RPC call of procedure %u from %s with malformed arguments refused",
           static_cast<unsigned>(request->rq_proc), caller);
    // What was decoded before the fault (freeing twice is harmless: XDR nulls what it frees).
    xdr_free(decode, reinterpret_cast<char *>(&argument));
    return;
  }
  DataOut *answer = procedure(&argument, request);
  if (!answer || !svc_sendreply(transport, Xdr(xdr_DataOut), reinterpret_cast<caddr_t>(answer)))
    svcerr_systemerr(transport);
  if (!svc_freeargs(transport, decode, reinterpret_cast<caddr_t>(&argument))) {
    fprintf(stderr, "unable to free arguments");
    klv::process::ProcessExit().End(1);
  }
}
