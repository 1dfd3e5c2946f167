// skype.conf as a peer's copy reaches CSkype::Load: any text loads or is refused, and
// settings that load store and load again to the same file.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "filter/skype/Skype.h"
#include "fuzz/foundation/FuzzInstall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const CFuzzInstall &install = CFuzzInstall::Get();
  // One detector for the run: its result cache stays empty, and it is stored only by
  // Store, not by a destructor per input.
  static CSkype *skype = new CSkype;
  if (!install.Put("etc/skype.conf", data, size)) return 0;
  if (!skype->Load(install.Path("etc/skype.conf").c_str())) return 0;
  if (!skype->Store(install.Path("etc/first.conf").c_str())) abort();
  if (!skype->Load(install.Path("etc/first.conf").c_str())) abort();
  if (!skype->Store(install.Path("etc/second.conf").c_str())) abort();
  if (install.Read("etc/first.conf") != install.Read("etc/second.conf")) abort();
  return 0;
}
