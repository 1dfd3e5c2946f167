// The harness of the binary protocols' fuzz targets: the input is what one proxy sends
// on a connection (ProxyConnection.h), served by the protocol's front end with a
// decision service of its own that denies every URL holding an 'x' and answers
// with a text as long as the URL repeated (so long answers and cuts are reached).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz/service/ProxyConnection.h"
#include "process/settings/ProcessSettings.h"
#include "service/protocols/BinaryProtocols.h"
#include "service/protocols/ListUFP.h"
#include "service/protocols/ProtocolDecisions.h"
#include "service/server/ProtocolServer.h"

namespace klvfuzz {

class CFuzzDecisions : public klv::service::IProtocolDecisions {
 public:
  void CheckUrl(DataInICAP *in, DataOutICAP *out) override { Decide(in, out); }
  void CheckLists(DataInICAP *in, DataOutICAP *out, CMask) override { Decide(in, out); }
  bool DownloadAndCheck(const tipo_params &, char *&, int &) override { return false; }
  void Download(const tipo_params &, int &size, char *) override { size = 0; }
  bool AllowDownload() override { return false; }

 private:
  static void Decide(DataInICAP *in, DataOutICAP *out) {
    if (!in->url || !strchr(in->url, 'x')) return;
    std::string text = std::string(in->url) + in->url + in->url;
    out->reply = static_cast<char *>(malloc(text.size() + 1));
    memcpy(out->reply, text.c_str(), text.size() + 1);
    out->reply_len = static_cast<int>(text.size());
  }
};

inline int ServeFuzzInput(int protocol, const uint8_t *data, size_t size) {
  static CFuzzDecisions decisions;
  static bool ready = [] {
    klv::service::RegisterBinaryFrontEnds();
    EnsureListUFP();
    klv::service::SetProtocolDecisions(&decisions);
    g_bDownloadContent = false;
    iserver_set_wait_ms(50);
    return true;
  }();
  (void)ready;
  cinfo.protocol = protocol;
  return ServeProxyBytes(data, size);
}

}  // namespace klvfuzz
