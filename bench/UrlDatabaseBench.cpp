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
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/UrlDatabaseFixture.h"
#include "filter/categories/CategorySet.h"
#include "filter/urldb/URLCoci.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/crp/Packer.h"

namespace {

using klvbench::CategoryName;
using klvbench::CategoryOf;
using klvbench::HostOf;
using klvbench::kCategories;
using klvbench::kEntries;
using klvbench::KindOf;
using klvbench::LineOf;
using klvbench::Mix;
constexpr int kQueries = 300000;
constexpr int kRounds = 3;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// CPU seconds of the calling thread: on a shared machine, wall time also counts the
// time other processes held the core.
double ThreadCpu() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string LoadAverage() {
  char buf[64] = "?";
  if (FILE *f = fopen("/proc/loadavg", "r")) {
    if (!fgets(buf, sizeof buf, f)) buf[0] = 0;
    fclose(f);
  }
  std::string s(buf);
  size_t sp = s.find(' ');
  return sp == std::string::npos ? s : s.substr(0, sp);
}

long ResidentBytes() {
  FILE *f = fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long size = 0, resident = 0;
  if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
  fclose(f);
  return resident * sysconf(_SC_PAGESIZE);
}

struct Query {
  std::string url;
  int expect;  // 1 hit, 2 parent-domain hit, 0 miss
};

std::vector<Query> MakeQueries() {
  std::vector<Query> q;
  q.reserve(kQueries);
  for (uint64_t i = 0; q.size() < static_cast<size_t>(kQueries); i++) {
    uint64_t j = Mix(i) % kEntries;
    int kind = KindOf(j);
    int pick = static_cast<int>(i % 10);
    if (pick < 4) {  // 40% direct hits
      if (kind < 45)
        q.push_back({"http://" + std::string((j & 1) ? "www." : "") + HostOf(j) +
                         "/a/b/index.php?id=" + std::to_string(i),
                     1});
      else if (kind < 75)
        q.push_back({"http://" + HostOf(j) + "/dir" + std::to_string(j % 97) + "/page" +
                         std::to_string(j % 1000) + ".html",
                     1});
      else if (kind < 85)
        q.push_back({"http://" + HostOf(j) + "/seccion" + std::to_string(j % 13) + "/x.gif", 1});
    } else if (pick < 6) {  // 20% found only through the parent-domain retry
      if (kind < 45 && !(j & 1)) q.push_back({"http://img.cdn." + HostOf(j) + "/static/x.css", 2});
    } else {  // 40% misses (each also retried once on its parent domain)
      q.push_back(
          {"http://host" + std::to_string(i) + ".unlisted" + std::to_string(i % 1000) + ".com/page",
           0});
    }
  }
  return q;
}

struct Rate {
  double perSecond;
  double perCpuSecond;  // per CPU second of the measuring threads
  long hits;
};

template <typename Fn>
Rate RunThreads(int threads, const std::vector<Query> &queries, Fn fn) {
  std::atomic<long> hits{0};
  std::atomic<long> cpuMicros{0};
  auto t0 = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++)
    pool.emplace_back([&, t] {
      double c0 = ThreadCpu();
      long h = 0;
      size_t n = queries.size();
      for (int r = 0; r < kRounds; r++)
        for (size_t i = 0; i < n; i++) h += fn(queries[(i + static_cast<size_t>(t) * 7919) % n]);
      hits += h;
      cpuMicros += static_cast<long>((ThreadCpu() - c0) * 1e6);
    });
  for (auto &th : pool) th.join();
  double s = Seconds(t0, Clock::now());
  double total = static_cast<double>(queries.size()) * kRounds * threads;
  return {total / s, total / (static_cast<double>(cpuMicros.load()) / 1e6), hits.load()};
}

bool WriteText(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

}  // namespace

int main() {
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  if (cores < 1) cores = 1;
  char dirTemplate[] = "/tmp/klv_urldb_bench_XXXXXX";
  if (!mkdtemp(dirTemplate)) {
    perror("mkdtemp");
    return 1;
  }
  std::string dir = dirTemplate;
  std::string files = dir + "/files";
  std::string members = dir + "/members";
  if (system(("mkdir -p '" + files + "' '" + members + "'").c_str()) != 0) return 1;

  CCategorySet set;
  set.Create(kCategories, 1);
  for (int i = 0; i < kCategories; i++) {
    set.SetCategory(i, CategoryName(i).c_str());
    set.AddType(i, CAT_CONTENT);
  }

  // 1. Generated list files (plain text, one per category and list).
  auto t0 = Clock::now();
  std::vector<FILE *> out(2 * kCategories);
  for (int i = 0; i < kCategories; i++)
    for (int n = 0; n < 2; n++)
      out[static_cast<size_t>(2 * i + n)] =
          fopen((files + "/" + CategoryName(i) + (n ? "not" : "yes") + "user.edu").c_str(), "w");
  long textBytes = 0;
  for (uint64_t j = 0; j < kEntries; j++) {
    int cat;
    bool no;
    std::string line = LineOf(j, cat, no) + "\n";
    fwrite(line.data(), 1, line.size(), out[static_cast<size_t>(2 * cat + (no ? 1 : 0))]);
    textBytes += static_cast<long>(line.size());
  }
  for (FILE *f : out) fclose(f);
  std::string categoryMember =
      "size\n{\ncategories = " + std::to_string(kCategories) + "\nlanguages = 1\n}\n";
  WriteText(members + "/categoryex.edu", categoryMember);

  // 2. The package, made by the project's own writers.
  std::string package = dir + "/list.crp";
  {
    Packer packer;
    char name[] = "categoryex.edu";
    char *names[] = {name};
    if (!packer.pack(package.c_str(), members.c_str(), 1, names)) {
      fprintf(stderr, "pack failed\n");
      return 1;
    }
    CURLDatabaseO source;
    if (!LoadURLDatabaseO(set, (files + "/%suser.edu").c_str(), source) ||
        !WriteURLDatabaseOToCRP(source, set, package.c_str())) {
      fprintf(stderr, "writing the package failed\n");
      return 1;
    }
  }
  auto t1 = Clock::now();
  long packageBytes = 0;
  if (FILE *f = fopen(package.c_str(), "rb")) {
    fseek(f, 0, SEEK_END);
    packageBytes = ftell(f);
    fclose(f);
  }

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
      kEntries, kCategories, textBytes / 1e6, packageBytes / 1e6, Seconds(t0, t1));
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
