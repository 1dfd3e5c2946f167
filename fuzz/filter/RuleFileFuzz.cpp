// The rule file kelvane.conf is written by the administration pages and replayed from
// cluster members. Any file must load whole or be refused whole, a loaded set must decide
// a request, and what a loaded set stores must load again to the same rules.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "filter/categories/CategorySet.h"
#include "filter/rules/Perfiles.h"
#include "filter/rules/Request.h"
#include "foundation/system/ProgramSettings.h"

namespace {

std::string &InstallDir() {
  static std::string dir = [] {
    char name[] = "/tmp/klv_rule_fuzz_XXXXXX";
    std::string d = mkdtemp(name) ? name : "/tmp";
    mkdir((d + "/etc").c_str(), 0755);
    // The folder goes when the fuzzer ends.
    static std::string made = d;
    atexit([] { system(("rm -rf '" + made + "'").c_str()); });
    g_CategorySet.Create(3, 1);
    g_CategorySet.SetCategory(0, "games");
    g_CategorySet.SetCategory(1, "news");
    g_CategorySet.SetCategory(2, "porn");
    return d;
  }();
  g_szInstallDir = &dir[0];
  return dir;
}

std::string Names(CPerfiles &set) {
  std::string all;
  char name[1024];
  for (int n = 1; set.GetOptionByIndex(n, name); ++n) all += std::string(name) + ",";
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string path = InstallDir() + "/etc/kelvane.conf";
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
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
