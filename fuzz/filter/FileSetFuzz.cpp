// files.conf, the file types an access rule can name, as a peer's or an update's copy
// reaches LoadFileSet: any file loads whole or leaves the set as it was, and a loaded set
// answers every look-up within its names.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "filter/categories/FileSet.h"
#include "fuzz/foundation/FuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CFuzzFile file(data, size);
  if (!file.Ok()) return 0;
  CFileSet set;
  set.Create(2);
  set.SetFile(0, "exe");
  set.SetFile(1, "zip");
  if (!LoadFileSet(file.Path(), set)) {
    if (set.Size() != 2) abort();
    return 0;
  }
  for (int i = 0; i < set.Size(); ++i) {
    std::vector<char> name(static_cast<size_t>(set.GetName(i, nullptr)) + 1);
    set.GetName(i, name.data());
    if (set.GetIdx(name.data()) < 0 && name[0]) abort();
    set.GetMask(i);
  }
  set.GetIdx("ex");
  set.GetIdx(0x80000001u);
  set.GetMask("zip");
  return 0;
}
