// Log-server frames and the requests and responses inside them, as the server reads
// them before any login is checked.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "updates/logserver/ReporterProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *bytes = reinterpret_cast<const char *>(data);
  CReporterProtocol protocol;
  protocol.SetMaxLength(CReporterProtocol::kMaxRequestBody);
  std::string message;
  if (protocol.ParseFrame(bytes, size, message) > 0) {
    protocol.ParseRequest(message.data(), message.size());
  }
  protocol.ParseRequest(bytes, size);
  protocol.ParseResponse(bytes, size);
  return 0;
}
