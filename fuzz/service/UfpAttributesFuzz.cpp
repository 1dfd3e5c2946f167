// Fuzz target: the attribute text of a UFP URL question through InfProtocolUFP_In.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "service/protocols/UfpProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  UfpAttributes values;
  InfProtocolUFP_In(text.c_str(), values);
  return 0;
}
