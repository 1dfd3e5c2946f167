/*
 * Routes the binary front ends' decision calls through one replaceable IProtocolDecisions. That
 * object is either a built-in one that forwards each call unchanged to the decision service, or
 * whatever object SetProtocolDecisions last stored. ContentStepBlocks builds download parameters
 * from a URL and asks the current object whether the page's content blocks the request.
 */
#include "service/protocols/ProtocolDecisions.h"

#include <atomic>

#include "process/settings/ProcessSettings.h"
#include "service/decision/DecisionService.h"
#include "service/protocols/BinaryFrame.h"

namespace klv::service {
namespace {

class CDaemonProtocolDecisions : public IProtocolDecisions {
 public:
  void CheckUrl(DataInICAP *in, DataOutICAP *out) override { check_1_svc(in, out); }
  void CheckLists(DataInICAP *in, DataOutICAP *out, CMask veto) override {
    check_1_svc_listas(in, out, veto, nullptr);
  }
  bool DownloadAndCheck(const tipo_params &params, char *&reply, int &length) override {
    return bajarContenido(params, reply, length);
  }
  void Download(const tipo_params &params, int &size, char *buffer) override {
    bajarContenido(params, size, buffer);
  }
  bool AllowDownload() override { return g_AllowUnloading.AllowUnloading(); }
};

CDaemonProtocolDecisions g_daemonDecisions;
// Null selects the built-in object; a registered pointer is not owned and must outlive every call
// made through it.
std::atomic<IProtocolDecisions *> g_decisions{nullptr};

}  // namespace

void SetProtocolDecisions(IProtocolDecisions *decisions) {
  g_decisions = decisions;
}

IProtocolDecisions &ProtocolDecisions() {
  IProtocolDecisions *d = g_decisions.load(std::memory_order_acquire);
  // The acquire load pairs with the store in SetProtocolDecisions, so a registered object is seen
  // fully built.
  return d ? *d : g_daemonDecisions;
}

bool ContentStepBlocks(const char *url, const char *clientIp, const char *user, CMask veto,
                       bool gated, std::string &text) {
  if (!g_bDownloadContent) return false;
  DownloadTarget target;
  // Returns before the gate or any download when downloads are off or the URL gives no text
  // download target.
  if (!TextDownloadTarget(url, target)) return false;
  IProtocolDecisions &decisions = ProtocolDecisions();
  if (gated && !decisions.AllowDownload()) return false;
  std::string ip = clientIp ? clientIp : "";
  std::string name = user ? user : "";
  tipo_params params;
  params.url = &target.url[0];
  params.path = &target.path[0];
  params.host = &target.host[0];
  params.port = target.port;
  // The local copies give writable buffers; params points into target, ip and name, which all live
  // until DownloadAndCheck returns.
  params.client_ip = clientIp ? &ip[0] : nullptr;
  params.user = user ? &name[0] : nullptr;
  params.veto = veto;
  char *reply = nullptr;
  int length = 0;
  if (!decisions.DownloadAndCheck(params, reply, length)) return false;
  // A null reply or a non-positive length yields empty text; the reply is then deleted with
  // delete[], as the interface requires.
  text.assign(reply ? reply : "", reply && length > 0 ? static_cast<size_t>(length) : 0);
  delete[] reply;
  return true;
}

}  // namespace klv::service
