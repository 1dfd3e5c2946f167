// options.conf, the ICAP answer templates, as a peer's copy or an update reaches the
// template loader: any text loads or is refused, and templates that load answer an
// OPTIONS request of each service and a REQMOD on a connection served from memory.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzz/foundation/FuzzInstall.h"
#include "fuzz/service/ProxyConnection.h"
#include "process/settings/ProcessSettings.h"
#include "service/icap/IcapMessages.h"
#include "service/icap/IcapServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const CFuzzInstall &install = CFuzzInstall::Get();
  static bool ready = (IcapRegisterFrontEnds(), true);
  (void)ready;
  if (!install.Put("etc/options.conf", data, size)) return 0;
  int maxConnections = 0;
  if (LoadIcapTemplates(install.Root().c_str(), maxConnections) != IcapTemplateStatus::kOk)
    return 0;
  IcapWorkerCount(maxConnections, 2, 3, 10);
  static const std::string kRequests =
      "OPTIONS icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: x\r\n\r\n"
      "OPTIONS icap://127.0.0.1/respmod ICAP/1.0\r\nHost: x\r\n\r\n"
      "OPTIONS icap://127.0.0.1/reqmod_category ICAP/1.0\r\nHost: x\r\n\r\n"
      "REQMOD icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: x\r\nEncapsulated: req-hdr=0, "
      "null-body=37\r\n\r\nGET / HTTP/1.1\r\nHost: example.com\r\n\r\n";
  cinfo.protocol = 2;
  // One message per connection: the server drops what follows a message it answered.
  size_t at = 0;
  while (at < kRequests.size()) {
    size_t next = kRequests.find("\r\n\r\n", at) + 4;
    if (kRequests.compare(at, 6, "REQMOD") == 0) next = kRequests.size();
    klvfuzz::ServeProxyBytes(reinterpret_cast<const uint8_t *>(kRequests.data()) + at, next - at);
    at = next;
  }
  return 0;
}
