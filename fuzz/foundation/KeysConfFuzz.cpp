// keys.conf, the installation's key overrides, as a copy reaches KlvLoadKeys: any file
// loads or is refused, and a refused file changes no key.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "foundation/crypto/InstallKeys.h"
#include "fuzz/foundation/FuzzFile.h"

namespace {

bool SameKeys(const CInstallKeys &a, const CInstallKeys &b) {
  return a.package == b.package && a.uricode == b.uricode && a.dist == b.dist &&
         a.dcagent == b.dcagent && a.logserver == b.logserver && a.updateUser == b.updateUser &&
         a.updatePassword == b.updatePassword && a.updateHost == b.updateHost &&
         a.updateHost2 == b.updateHost2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CFuzzFile file(data, size);
  if (!file.Ok()) return 0;
  KlvResetKeys();
  if (!KlvLoadKeys(file.Path()) && !SameKeys(KlvKeys(), CInstallKeys())) abort();
  KlvResetKeys();
  return 0;
}
