// Benchmark of the URL database at the scale of a full category package.
//
// Makes a package of 1,000,000 categorised entries (host wildcards, exact pages, path
// wildcards, subdomains and not-list exceptions over 20 categories) the way the
// updater does: the administrator-file loader reads generated list files into a
// CURLDatabaseO and WriteURLDatabaseOToCRP writes them into a package that holds the
// category member. Then it measures loading that package (LoadFromCRP), the resident
// memory of the loaded database, and classifications (URL parse + CheckURL with the
// parent-domain retry on) per second over a mix of hits, misses and parent-domain
// hits, on one thread and on every core. A std::unordered_map holding the same entry
// texts, looked up by the normalised text of the same URLs, is measured alongside as
// the baseline.
//
// Run with no arguments; it works in a temporary folder that it removes at the end
// (kept, and its path printed, when the environment sets KLV_BENCH_KEEP=1, for
// profiling the load on its own).
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "bench/support/UrlCorpus.h"
#include "filter/categories/CategorySet.h"
#include "filter/urldb/URLCoci.h"
#include "filter/urldb/URLDatabaseO.h"

using namespace klvbench;

int main() {
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  if (cores < 1) cores = 1;
  char dirTemplate[] = "/tmp/klv_urldb_bench_XXXXXX";
  if (!mkdtemp(dirTemplate)) {
    perror("mkdtemp");
    return 1;
  }
  std::string dir = dirTemplate;

  CCategorySet set;
  MakeCategorySet(set);

  // 1-2. Generated list files and the package, made by the project's own writers.
  CorpusPackage corpus;
  if (!MakeCorpusPackage(dir, set, corpus)) return 1;
  std::string package = corpus.path;
  long textBytes = corpus.textBytes;
  long packageBytes = corpus.packageBytes;

  std::vector<Query> queries = MakeQueries();
  malloc_trim(0);

  // 3. Load, and the memory it holds.
  long rssBefore = ResidentBytes();
  CURLDatabaseO db;
  std::string loadAverage = LoadAverage();
  auto t2 = Clock::now();
  double cpu0 = ThreadCpu();
  bool loaded = db.LoadFromCRP(set, package.c_str());
  double loadCpu = ThreadCpu() - cpu0;
  auto t3 = Clock::now();
  long rssLoaded = ResidentBytes();
  malloc_trim(0);
  long rssTrimmed = ResidentBytes();
  if (!loaded) {
    fprintf(stderr, "LoadFromCRP failed\n");
    return 1;
  }
  db.GetList().SetDomainSearch(true);
  db.GetList().SetDomainSearchLen(3);

  // Baseline: the same entry texts in a hash map, looked up by the normalised text.
  long rssMapBefore = ResidentBytes();
  auto t4 = Clock::now();
  std::unordered_map<std::string, uint16_t> baseline;
  baseline.reserve(kEntries);
  for (uint64_t j = 0; j < kEntries; j++) {
    int cat;
    bool no;
    CURLCoci u;
    u.Create(LineOf(j, cat, no).c_str());
    std::string key(u.CociText(), static_cast<size_t>(u.CociLen()));
    if (!key.empty() && key.back() == '*') key.pop_back();
    baseline.emplace(std::move(key), static_cast<uint16_t>(cat | (no ? 0x4000 : 0)));
  }
  auto t5 = Clock::now();
  long rssMap = ResidentBytes() - rssMapBefore;

  // 4. Classifications.
  long wrong = 0;
  for (const auto &q : queries) {
    CURLCoci u;
    u.Create(q.url.c_str());
    CMask yes, no, yp, np;
    db.CheckURL(u, yes, no, &yp, &np);
    bool hit = static_cast<bool>(yes | no);
    if (hit != (q.expect != 0) || static_cast<bool>(yp) != (q.expect == 2)) wrong++;
  }
  auto classify = [&db](const Query &q) -> long {
    CURLCoci u;
    u.Create(q.url.c_str());
    CMask yes, no, yp, np;
    db.CheckURL(u, yes, no, &yp, &np);
    return static_cast<bool>(yes | no) ? 1 : 0;
  };
  auto parseOnly = [](const Query &q) -> long {
    CURLCoci u;
    u.Create(q.url.c_str());
    return u.CociLen() > 0 ? 1 : 0;
  };
  auto mapLookup = [&baseline](const Query &q) -> long {
    CURLCoci u;
    u.Create(q.url.c_str());
    std::string key(u.CociText(), static_cast<size_t>(u.CociLen()));
    return baseline.find(key) != baseline.end() ? 1 : 0;
  };
  Rate one = RunThreads(1, queries, classify);
  Rate all = RunThreads(cores, queries, classify);
  Rate parse = RunThreads(1, queries, parseOnly);
  Rate map1 = RunThreads(1, queries, mapLookup);
  Rate mapAll = RunThreads(cores, queries, mapLookup);

  int hits = 0, parents = 0, misses = 0;
  for (const auto &q : queries) (q.expect == 1 ? hits : q.expect == 2 ? parents : misses)++;
  double lookupOnly = 1.0 / (1.0 / one.perSecond - 1.0 / parse.perSecond);

  printf("URL database benchmark\n");
  printf("cores: %d (load average %s when the load started)\n", cores, loadAverage.c_str());
  printf(
      "entries: %d in %d categories; plain list text %.1f MB; package %.1f MB (built in %.2f s)\n",
      kEntries, kCategories, textBytes / 1e6, packageBytes / 1e6, corpus.seconds);
  printf("load of the package (LoadFromCRP): %.3f s (%.3f s of CPU)\n", Seconds(t2, t3), loadCpu);
  printf(
      "resident memory of the loaded database: %.1f MB (%.2fx the plain text; %.1f MB after "
      "malloc_trim)\n",
      (rssLoaded - rssBefore) / 1e6, static_cast<double>(rssLoaded - rssBefore) / textBytes,
      (rssTrimmed - rssBefore) / 1e6);
  printf(
      "queries: %zu (%d hits, %d parent-domain hits, %d misses), %d rounds; wrong answers: %ld\n",
      queries.size(), hits, parents, misses, kRounds, wrong);
  printf("classifications/s (parse + CheckURL), 1 thread:   %12.0f  (%.0f per CPU second)\n",
         one.perSecond, one.perCpuSecond);
  printf("classifications/s (parse + CheckURL), %2d threads: %12.0f  (%.0f per CPU second)\n",
         cores, all.perSecond, all.perCpuSecond);
  printf("  of which URL parsing alone, 1 thread:           %12.0f/s; CheckURL alone ~%.0f/s\n",
         parse.perSecond, lookupOnly);
  printf(
      "baseline std::unordered_map (parse + find of the normalised text; exact keys only, no "
      "wildcards,\n");
  printf("  no retry): 1 thread %.0f/s, %d threads %.0f/s; built in %.2f s, %.1f MB resident\n",
         map1.perSecond, cores, mapAll.perSecond, Seconds(t4, t5), rssMap / 1e6);
  printf("targets: >= 600000/s on one core: %s; load < 2 s: %s; memory < 2x text: %s\n",
         one.perSecond >= 600000 ? "met" : "MISSED", Seconds(t2, t3) < 2.0 ? "met" : "MISSED",
         rssLoaded - rssBefore < 2 * textBytes ? "met" : "MISSED");

  const char *keep = getenv("KLV_BENCH_KEEP");
  if (keep && strcmp(keep, "1") == 0)
    printf("kept: %s\n", dir.c_str());
  else if (system(("rm -rf '" + dir + "'").c_str()) != 0)
    fprintf(stderr, "could not remove %s\n", dir.c_str());
  return wrong == 0 ? 0 : 2;
}
