// Fuzz target: one proxy connection's bytes through the ICAP readers and exchanges. The
// first byte chooses ICAP 1.0 or 0.95; the rest is what the proxy sends, after which it
// stops sending (ProxyConnection.h), with the neutral ICAP services (no decision
// service).
#include <stddef.h>
#include <stdint.h>

#include "fuzz/service/ProxyConnection.h"
#include "process/settings/ProcessSettings.h"
#include "service/icap/IcapServer.h"
#include "service/server/ProtocolServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    IcapRegisterFrontEnds();
    iserver_set_wait_ms(50);
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  cinfo.protocol = (data[0] & 1) ? 1 : 2;
  return klvfuzz::ServeProxyBytes(data + 1, size - 1);
}
