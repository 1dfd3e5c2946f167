// Category files arrive in packages (categoryex.edu) and from the administration pages
// (categoryuserex.edu, catpriority.txt). The first byte picks the reader: the rest is read
// as a user-category file, a priority file, or a package holding categoryex.edu.
#include <stddef.h>
#include <stdint.h>

#include "filter/categories/CategoryFiles.h"
#include "filter/categories/CategorySet.h"
#include "fuzz/foundation/FuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  CFuzzFile file(data + 1, size - 1);
  if (!file.Ok()) return 0;
  CCategorySet set;
  switch (data[0] % 3) {
    case 0:
      LoadCategorySetUserEx(file.Path(), set);
      break;
    case 1:
      LoadCategorySet(file.Path(), "user1 user2", set);
      break;
    default:
      LoadCategorySetExFromCRP(file.Path(), "categoryex.edu", nullptr, set);
      break;
  }
  char name[1024];
  for (int i = 0; i < set.Size() && i < 256; ++i) {
    if (set.GetName(i, nullptr) < static_cast<int>(sizeof(name))) set.GetName(i, name);
    set.GetLangCategory(i, 1, name);
  }
  return 0;
}
