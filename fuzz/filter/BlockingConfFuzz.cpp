// blocking.conf and vipuser.conf are written by the administration pages and replayed
// from cluster members. Any text must load or be refused, and loaded settings must store
// and load again.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "filter/blocking/Blockings.h"
#include "fuzz/foundation/FuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  CBlockingConfig settings;
  if (LoadBlockingConfigFromBuffer(text.c_str(), settings)) {
    static char stored[8192];
    if (StoreBlockingConfigToBuffer(stored, settings)) {
      CBlockingConfig again;
      if (!LoadBlockingConfigFromBuffer(stored, again)) abort();
    }
  }
  CFuzzFile file(data, size);
  if (file.Ok()) LoadWhiteUserList(file.Path(), settings);
  settings.IsVip("ana");
  return 0;
}
