// n2h2.acl, the category names of the BM proxies' own list, as a peer's copy reaches the
// BM protocol's loader: the names read into their fixed slots, the map to the daemon's
// categories built from them, and flag strings and values turned into category masks
// through it.
#include <stddef.h>
#include <stdint.h>

#include "filter/categories/BMCategoryMap.h"
#include "filter/categories/CategorySet.h"
#include "fuzz/foundation/FuzzInstall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const CFuzzInstall &install = CFuzzInstall::Get();
  static CCategorySet *own = [] {
    CCategorySet *set = new CCategorySet;
    set->Create(4, 1);
    set->SetCategory(0, "pornografia");
    set->SetCategory(1, "azar");
    set->SetCategory(2, "juegos");
    set->SetCategory(3, "educacion");
    return set;
  }();
  if (!install.Put("etc/n2h2.acl", data, size)) return 0;
  char names[64][32];
  N2H2Wrapper::CCategoriesHandler::ReadCategoriesFromBM_ACL(install.Path("etc/n2h2.acl").c_str(),
                                                            names, 64);
  LoadBMCategories(*own, install.Root().c_str());
  try {
    g_categoriesmapper->GlobalMaskConversion(
        *own, "1111111111111111111111111111111111111111111111111111111111111111");
    g_categoriesmapper->GlobalMaskConversion(*own, "10101");
    g_categoriesmapper->GlobalMaskConversion(*own, 0xFFFFFFFFu);
  } catch (const CategoriesTools::ExCategorySetsUnstablished &) {
  }
  return 0;
}
