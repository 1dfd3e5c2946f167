// The harness of the binary protocols' fuzz targets: the input is what one proxy sends
// on a connection (ProxyConnection.h), served by the protocol's front end with deciding
// fakes of its own and content downloads on. A URL holding an 'x' is denied with a text
// as long as the URL repeated three times (so long answers and cuts are reached); the
// content step downloads a short page that repeats the URL and denies a URL holding a
// 'z' with its own block text; the PIX download gate is always open. Every question's
// texts and bytes are read whole, so a length that overstates its buffer is caught.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/service/ProxyConnection.h"
#include "fuzz/service/ReadWhole.h"
#include "process/settings/ProcessSettings.h"
#include "service/decision/RequestDecisions.h"
#include "service/protocols/BinaryProtocols.h"
#include "service/protocols/ContentStep.h"
#include "service/protocols/ListUFP.h"
#include "service/server/ProtocolServer.h"

namespace klvfuzz {

class CFuzzDecisions : public klv::service::IRequestDecisions {
 public:
  char *CheckUrl(const klv::service::UrlQuestion &q, int &replyLen) override {
    DataInICAP in;
    in.url = const_cast<char *>(q.url);
    in.client_ip = const_cast<char *>(q.client_ip);
    in.user = const_cast<char *>(q.user);
    in.data = q.data;
    in.data_len = q.data_len;
    DataOutICAP out;
    Decide(&in, &out);
    replyLen = out.reply_len;
    return out.reply;
  }
  void CheckLists(DataInICAP *in, DataOutICAP *out, const char *, CBuf *) override {
    Decide(in, out);
  }
  void CheckContent(DataInICAP *in, DataOutICAP *out, const char *, CBuf *) override {
    Decide(in, out);
  }
  void CategoryOf(DataInICAP *in, CBuf *) override { ReadWhole(in); }
  std::vector<std::string> CategoryNames(const std::string &) override {
    return {"adult", "games", std::string(300, 'n')};
  }
  std::string DefaultLanguage() override { return "eng"; }
  bool AliasActive() override { return false; }
  void Alias(const char *user, char *out, int size) override {
    snprintf(out, static_cast<size_t>(size), "%s", user);
  }
  bool DownloadAndCheck(const tipo_params &params, char *&reply, int &length) override {
    ReadWhole(params);
    if (!strchr(params.url, 'z')) return false;
    std::string text = std::string("blocked by content: ") + params.url;
    reply = new char[text.size() + 1];
    memcpy(reply, text.c_str(), text.size() + 1);
    length = static_cast<int>(text.size());
    return true;
  }
  void Download(const tipo_params &params, int &size, char *buffer) override {
    ReadWhole(params);
    std::string page = std::string("<html>") + params.url + "</html>";
    size_t n = std::min(page.size(), static_cast<size_t>(std::max(size, 0)));
    memcpy(buffer, page.data(), n);
    size = static_cast<int>(n);
  }
  bool AllowDownload() override { return true; }

 private:
  static void Decide(DataInICAP *in, DataOutICAP *out) {
    ReadWhole(in);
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
    klv::service::SetRequestDecisions(&decisions);
    g_bDownloadContent = true;
    return true;
  }();
  (void)ready;
  cinfo.protocol = protocol;
  return ServeProxyBytes(data, size);
}

}  // namespace klvfuzz
