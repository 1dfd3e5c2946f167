// Fuzz target: one proxy connection's bytes through the PIX reader and answer builder.
#include "fuzz/service/BinaryFrameFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return klvfuzz::ServeFuzzInput(5, data, size);
}
