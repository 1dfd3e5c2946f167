// Fuzz target: one proxy connection's bytes through the CF reader and answer builder.
#include "fuzz/service/BinaryFrameFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return klvfuzz::ServeFuzzInput(4, data, size);
}
