// Response heads come from any web server through the proxies. Both head readers must
// read only the bytes they are given.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "service/decision/DecisionService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> bytes(data, data + size);
  bool text = false;
  int status = 0, length = 0;
  const char *p = bytes.empty() ? nullptr : bytes.data();
  CheckFirstPackage(p, static_cast<int>(bytes.size()), text, status, length);
  status = 0;
  CheckFirstPackageLight(p, static_cast<int>(bytes.size()), text, status, length);
  if (status != 0 && (status < 400 || status > 599)) __builtin_trap();
  return 0;
}
