// updates.conf and reporter.conf as their loaders read them.
#include <stddef.h>
#include <stdint.h>

#include "fuzz/foundation/FuzzFile.h"
#include "updates/settings/Reporter.h"
#include "updates/settings/Updates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CFuzzFile file(data, size);
  if (!file.Ok()) return 0;
  CUpdates updates;
  LoadUpdates(file.Path(), updates);
  CReporter reporter;
  reporter.Load(file.Path());
  return 0;
}
