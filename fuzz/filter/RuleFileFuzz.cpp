// The rule file kelvane.conf is written by the administration pages and replayed from
// cluster members. Any file must load whole or be refused whole, a loaded set must decide
// a request, and what a loaded set stores must load again to the same rules.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "filter/categories/CategorySet.h"
#include "filter/rules/Perfiles.h"
#include "filter/rules/Request.h"
#include "fuzz/foundation/FuzzInstall.h"

namespace {

void MakeCategories() {
  g_CategorySet.Create(3, 1);
  g_CategorySet.SetCategory(0, "games");
  g_CategorySet.SetCategory(1, "news");
  g_CategorySet.SetCategory(2, "porn");
}

std::string Names(CPerfiles &set) {
  std::string all;
  char name[1024];
  for (int n = 1; set.GetOptionByIndex(n, name); ++n) all += std::string(name) + ",";
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const CFuzzInstall &install = CFuzzInstall::Get();
  static bool ready = (MakeCategories(), true);
  (void)ready;
  if (!install.Put("etc/kelvane.conf", data, size)) return 0;
  CPerfiles set;
  if (!set.Load()) return 0;
  CRequest request("http://www.games.example/a/b.exe?x=1", "ana", "10.0.0.1", nullptr, 0);
  request.SetCat(g_CategorySet.GetMask("games"));
  char rule[1024];
  set.Allow(request, rule);
  std::string before = Names(set);
  if (!set.Store()) return 0;
  CPerfiles again;
  if (!again.Load() || Names(again) != before) abort();
  return 0;
}
