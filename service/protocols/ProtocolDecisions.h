// What the binary front ends ask of the rest of the daemon: the decision service's URL
// and list checks, the two content downloads and the download gate of PIX. The daemon's
// own implementation calls check_1_svc, check_1_svc_listas, bajarContenido and
// g_AllowUnloading; tests register fakes with SetProtocolDecisions before they serve a
// connection. Registered once before the protocol server accepts; only read afterwards.
#pragma once

#include <string>

#include "filter/categories/Mask.h"
#include "service/decision/ContentDownload.h"
#include "service/decision/DataICAP.h"

namespace klv::service {

class IProtocolDecisions {
 public:
  virtual ~IProtocolDecisions() = default;
  // The URL check of KLV (check_1_svc).
  virtual void CheckUrl(DataInICAP *in, DataOutICAP *out) = 0;
  // The list check with a veto mask (check_1_svc_listas), no category text.
  virtual void CheckLists(DataInICAP *in, DataOutICAP *out, CMask veto) = 0;
  // The checking download: true with the block text (new[], the caller deletes it).
  virtual bool DownloadAndCheck(const tipo_params &params, char *&reply, int &length) = 0;
  // The plain download of KLV: size in, the buffer's room; out, the bytes read.
  virtual void Download(const tipo_params &params, int &size, char *buffer) = 0;
  // Whether the PIX front end may spend a download now (g_AllowUnloading).
  virtual bool AllowDownload() = 0;
};

// Registers the decisions (null: the daemon's own). Not owned.
void SetProtocolDecisions(IProtocolDecisions *decisions);
IProtocolDecisions &ProtocolDecisions();

// The content step of PIX, BM, UFP and CSP, for a request the lists let pass: when
// downloads are on (g_bDownloadContent), the URL looks like a text page and, with gated,
// the PIX gate allows it, the page's start is downloaded and judged. True when the
// content blocks it; the block text is then in text. clientIp and user may be null.
bool ContentStepBlocks(const char *url, const char *clientIp, const char *user, CMask veto,
                       bool gated, std::string &text);

}  // namespace klv::service
