// mapping_groups.dat, the user-group cache, as a copy reaches CCacheUserGroups::Load:
// any file loads or empties the cache, a loaded cache answers look-ups, and what it
// stores loads again and stores to the same file.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "auth/groups/CacheUserGroups.h"
#include "foundation/containers/PtrList.h"
#include "fuzz/foundation/FuzzInstall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const CFuzzInstall &install = CFuzzInstall::Get();
  if (!install.Put("etc/mapping_groups.dat", data, size)) return 0;
  CCacheUserGroups cache;
  if (!cache.Load(install.Path("etc/mapping_groups.dat").c_str())) return 0;
  CPtrList groups;
  cache.GetUserGroups("ana", groups, true);
  while (!groups.IsEmpty()) delete[] static_cast<char *>(groups.RemoveHead());
  if (!cache.Store(install.Path("etc/first.dat").c_str())) abort();
  CCacheUserGroups again;
  if (!again.Load(install.Path("etc/first.dat").c_str())) abort();
  if (!again.Store(install.Path("etc/second.dat").c_str())) abort();
  if (install.Read("etc/first.dat") != install.Read("etc/second.dat")) abort();
  return 0;
}
