// The rule file kelvane.conf is written by the administration pages and replayed from
// cluster members. Any file must load whole or be refused whole, a loaded set must decide
// a request, and what a loaded set stores must load again to the same rules.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "filter/categories/CategorySet.h"
#include "filter/rules/DecisionTables.h"
#include "filter/rules/Perfiles.h"
#include "filter/rules/Request.h"
#include "fuzz/foundation/FuzzInstall.h"

namespace {

std::shared_ptr<CCategorySet> MakeCategories() {
  auto categories = std::make_shared<CCategorySet>();
  categories->Create(3, 1);
  categories->SetCategory(0, "games");
  categories->SetCategory(1, "news");
  categories->SetCategory(2, "porn");
  return categories;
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
  static std::shared_ptr<CCategorySet> categories = MakeCategories();
  if (!install.Put("etc/kelvane.conf", data, size)) return 0;
  auto set = std::make_shared<CPerfiles>(categories);
  if (!set->Load()) return 0;
  klv::filter::CTableSet tables;
  tables.categories = categories;
  tables.rules = set;
  CRequest request("http://www.games.example/a/b.exe?x=1", "ana", "10.0.0.1", nullptr, 0);
  request.SetTables(&tables);
  request.SetCat(categories->GetMask("games"));
  char rule[1024];
  set->Allow(request, rule);
  std::string before = Names(*set);
  // A copy, as an edit makes it, stores the same rules.
  std::unique_ptr<CPerfiles> copy = set->Copy();
  if (Names(*copy) != before) abort();
  if (!copy->Save()) return 0;
  CPerfiles again(categories);
  if (!again.Load() || Names(again) != before) abort();
  return 0;
}
