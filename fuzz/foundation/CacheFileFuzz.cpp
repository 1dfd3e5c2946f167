// Cache files (the alias cache and the Skype verdicts) are read back at start-up. Loading
// any file must end cleanly and leave a cache that answers lookups.
#include <stddef.h>
#include <stdint.h>

#include "foundation/containers/CacheStrStr.h"
#include "fuzz/foundation/FuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CFuzzFile file(data, size);
  if (!file.Ok()) return 0;
  CCacheStrStr cache;
  cache.Load(file.Path());
  char out[64];
  cache.GetKeyVal("key", out, sizeof(out));
  return 0;
}
