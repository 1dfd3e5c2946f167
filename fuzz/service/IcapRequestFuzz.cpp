// Fuzz target: one proxy connection's bytes through the ICAP readers and exchanges. The
// first byte chooses ICAP 0.95 (odd) or 1.0 (even) and, in its other seven bits, the
// largest piece one read returns (0: a whole read buffer); the rest is what the proxy
// sends, after which it stops sending (ProxyConnection.h). The answer templates are
// the sample's options.conf, and a deciding service of the target's own answers: a URL
// holding an 'x' is denied with a block page (a head and a body), one holding a 'y'
// with a bare redirection, a response whose bytes hold an 'x' is replaced by the block
// page, and users go through an alias when their name holds an 'a'. Every question's
// texts and bytes are read whole, so a length that overstates its buffer is caught.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "foundation/containers/Buf.h"
#include "fuzz/foundation/FuzzInstall.h"
#include "fuzz/service/ProxyConnection.h"
#include "fuzz/service/ReadWhole.h"
#include "process/settings/ProcessSettings.h"
#include "service/decision/RequestDecisions.h"
#include "service/icap/IcapMessages.h"
#include "service/icap/IcapServer.h"

namespace {

class CDecidingServices : public klv::service::IRequestDecisions {
 public:
  char *CheckUrl(const klv::service::UrlQuestion &, int &replyLen) override {
    replyLen = 0;
    return nullptr;
  }
  void CheckLists(DataInICAP *in, DataOutICAP *out, const char *, CBuf *category) override {
    klvfuzz::ReadWhole(in);
    category->BufConcat("adult", 5);
    if (strchr(in->url, 'x'))
      Answer(BlockPage(in->url), out);
    else if (strchr(in->url, 'y'))
      Answer(std::string("HTTP/1.1 302 Found\r\nLocation: http://block/?u=") + in->url + "\r\n\r\n",
             out);
  }
  void CheckContent(DataInICAP *in, DataOutICAP *out, const char *, CBuf *) override {
    klvfuzz::ReadWhole(in);
    if (in->data_len > 0 && memchr(in->data, 'x', static_cast<size_t>(in->data_len)))
      Answer(BlockPage(in->url), out);
  }
  void CategoryOf(DataInICAP *in, CBuf *category) override {
    klvfuzz::ReadWhole(in);
    category->BufConcat(in->url, strlen(in->url));
  }
  std::vector<std::string> CategoryNames(const std::string &lang) override {
    return {"adult", lang.empty() ? "games" : "Games " + lang, "nazismo", ""};
  }
  bool DownloadAndCheck(const tipo_params &, char *&, int &) override { return false; }
  void Download(const tipo_params &, int &size, char *) override { size = 0; }
  bool AllowDownload() override { return false; }
  std::string DefaultLanguage() override { return "eng"; }
  bool AliasActive() override { return true; }
  void Alias(const char *user, char *out, int size) override {
    if (strchr(user, 'a'))
      snprintf(out, static_cast<size_t>(size), "alias-of-%s", user);
    else
      snprintf(out, static_cast<size_t>(size), "%s", user);
  }

 private:
  static std::string BlockPage(const char *url) {
    std::string body = std::string("<html>blocked ") + url + "</html>";
    return "HTTP/1.1 403 Forbidden\r\nContent-Type: text/html\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  static void Answer(const std::string &reply, DataOutICAP *out) {
    out->reply = static_cast<char *>(malloc(reply.size() + 1));
    memcpy(out->reply, reply.c_str(), reply.size() + 1);
    out->reply_len = static_cast<int>(reply.size());
  }
};

void LoadSampleTemplates() {
  static const char kSample[] =
      "ICAP/1.0 200 OK\nMethods: (replaced per service)\nService: Kelvane web filter\n"
      "ISTAG: (replaced)\nMax-Connections: 20\nOptions-TTL: 3600\nAllow: 204\n"
      "Preview: (replaced per service)\nTransfer-Preview: *\nEncapsulated: opt-body=0\n\n";
  const CFuzzInstall &install = CFuzzInstall::Get();
  int maxConnections = 0;
  if (!install.Put("etc/options.conf", kSample, sizeof kSample - 1) ||
      LoadIcapTemplates(install.Root().c_str(), maxConnections) != IcapTemplateStatus::kOk)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static CDecidingServices services;
  static bool ready = [] {
    IcapRegisterFrontEnds();
    LoadSampleTemplates();
    klv::service::SetRequestDecisions(&services);
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  cinfo.protocol = (data[0] & 1) ? 1 : 2;
  return klvfuzz::ServeProxyBytes(data + 1, size - 1, data[0] >> 1);
}
