/*
 * Runs the content step that several front ends share. It checks the download switch, the
 * text-page test and, when gated, the download gate. It then passes the target and any client
 * address and user to the registered decision service, which downloads and judges the page, and
 * copies any block text into text.
 */
#include "service/protocols/ContentStep.h"

#include "process/settings/ProcessSettings.h"
#include "service/protocols/BinaryFrame.h"

namespace klv::service {

bool ContentStepBlocks(const char *url, const char *clientIp, const char *user, const char *bmFlags,
                       bool gated, std::string &text) {
  if (!g_bDownloadContent) return false;
  DownloadTarget target;
  if (!TextDownloadTarget(url, target)) return false;
  IRequestDecisions &decisions = RegisteredDecisions();
  if (gated && !decisions.AllowDownload()) return false;
  // Local copies give params writable pointers, while a null clientIp or user stays null in
  // params.
  std::string ip = clientIp ? clientIp : "";
  std::string name = user ? user : "";
  tipo_params params;
  params.url = &target.url[0];
  params.path = &target.path[0];
  params.host = &target.host[0];
  params.port = target.port;
  params.client_ip = clientIp ? &ip[0] : nullptr;
  params.user = user ? &name[0] : nullptr;
  params.bmFlags = bmFlags;
  char *reply = nullptr;
  int length = 0;
  if (!decisions.DownloadAndCheck(params, reply, length)) return false;
  // A null reply, or a length of zero or less, still reports a block but with empty text.
  text.assign(reply ? reply : "", reply && length > 0 ? static_cast<size_t>(length) : 0);
  delete[] reply;
  return true;
}

}  // namespace klv::service
