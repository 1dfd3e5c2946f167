// Fuzz target: one proxy connection's bytes through the CSP reader and answer builder.
#include "fuzz/service/BinaryFrameFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return klvfuzz::ServeFuzzInput(8, data, size);
}
