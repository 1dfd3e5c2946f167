// What the URL-database and the decision benchmarks share beyond the generated database
// of UrlDatabaseFixture.h: the package that holds it, the query mix (hits, parent-domain
// hits, misses), the threaded runs and the timing helpers, so that both measure the same
// database with the same questions.
#pragma once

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
#include <utility>
#include <vector>

#include "bench/UrlDatabaseFixture.h"
#include "bench/support/Measurement.h"
#include "filter/categories/CategorySet.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/crp/Packer.h"

namespace klvbench {

inline constexpr int kQueries = 300000;
inline constexpr int kRounds = 3;

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// CPU seconds of the calling thread: on a shared machine, wall time also counts the
// time other processes held the core.
inline double ThreadCpu() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

inline long ResidentBytes() {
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

inline std::vector<Query> MakeQueries() {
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

// Runs fn over the queries kRounds times on each of threads threads.
template <typename Fn>
inline Rate RunThreads(int threads, const std::vector<Query> &queries, Fn fn) {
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

// One thread, pinned to cpu when cpu >= 0, runs a and b by turns over the queries, each
// kRounds times over all of them: a slice of kPairSlice queries with a, a slice with b
// (from half the queries further on), the next slice... Each slice's wall and CPU time
// count for its function. A change in the machine's load (other processes, or other guests
// on a shared host) then falls on both alike, where back-to-back runs of a second or more
// each meet different loads, and the longer run (the decisions') more of them: the ratio
// of the two rates is what this measures. A slice is long (tens of milliseconds): each
// turn costs the function that takes it the caches that the other one filled, and with
// slices of a few thousand queries that would slow the bare classifications more than the
// decisions. Returns a's rate, then b's.
inline constexpr size_t kPairSlice = 65536;

template <typename FnA, typename FnB>
inline std::pair<Rate, Rate> RunPaired(const std::vector<Query> &queries, FnA a, FnB b,
                                       int cpu = -1) {
  Rate ra{0, 0, 0}, rb{0, 0, 0};
  std::thread runner([&] {
    if (cpu >= 0) PinTo({cpu});
    double wall[2] = {0, 0}, used[2] = {0, 0};
    long hits[2] = {0, 0};
    size_t n = queries.size();
    for (int r = 0; r < kRounds; r++)
      for (size_t from = 0; from < n; from += kPairSlice) {
        size_t to = from + kPairSlice < n ? from + kPairSlice : n;
        for (int k = 0; k < 2; k++) {
          auto t0 = Clock::now();
          double c0 = ThreadCpu();
          long h = 0;
          // b's slice lies half the queries away from a's: neither finds in the caches what
          // the other has just read for the same questions.
          if (k == 0)
            for (size_t i = from; i < to; i++) h += a(queries[i]);
          else
            for (size_t i = from; i < to; i++) h += b(queries[(i + n / 2) % n]);
          used[k] += ThreadCpu() - c0;
          wall[k] += Seconds(t0, Clock::now());
          hits[k] += h;
        }
      }
    double total = static_cast<double>(n) * kRounds;
    ra = {total / wall[0], total / used[0], hits[0]};
    rb = {total / wall[1], total / used[1], hits[1]};
  });
  runner.join();
  return {ra, rb};
}

inline bool WriteText(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

// The categories of the corpus: "categoria00" ... in one language, content type.
inline void MakeCategorySet(CCategorySet &set) {
  set.Create(kCategories, 1);
  for (int i = 0; i < kCategories; i++) {
    set.SetCategory(i, CategoryName(i).c_str());
    set.AddType(i, CAT_CONTENT);
  }
}

struct CorpusPackage {
  std::string path;
  long textBytes = 0;
  long packageBytes = 0;
  double seconds = 0;
};

// Writes the corpus as plain list files under dir/files and the package dir/list.crp
// with the project's own writers. False (with a message) on failure.
inline bool MakeCorpusPackage(const std::string &dir, const CCategorySet &set, CorpusPackage &out) {
  std::string files = dir + "/files";
  std::string members = dir + "/members";
  if (system(("mkdir -p '" + files + "' '" + members + "'").c_str()) != 0) return false;
  auto t0 = Clock::now();
  std::vector<FILE *> lists(2 * kCategories);
  for (int i = 0; i < kCategories; i++)
    for (int n = 0; n < 2; n++)
      lists[static_cast<size_t>(2 * i + n)] =
          fopen((files + "/" + CategoryName(i) + (n ? "not" : "yes") + "user.edu").c_str(), "w");
  out.textBytes = 0;
  for (uint64_t j = 0; j < kEntries; j++) {
    int cat;
    bool no;
    std::string line = LineOf(j, cat, no) + "\n";
    fwrite(line.data(), 1, line.size(), lists[static_cast<size_t>(2 * cat + (no ? 1 : 0))]);
    out.textBytes += static_cast<long>(line.size());
  }
  for (FILE *f : lists) fclose(f);
  std::string categoryMember =
      "size\n{\ncategories = " + std::to_string(kCategories) + "\nlanguages = 1\n}\n";
  WriteText(members + "/categoryex.edu", categoryMember);

  out.path = dir + "/list.crp";
  Packer packer;
  char name[] = "categoryex.edu";
  char *names[] = {name};
  if (!packer.pack(out.path.c_str(), members.c_str(), 1, names)) {
    fprintf(stderr, "pack failed\n");
    return false;
  }
  CURLDatabaseO source;
  if (!LoadURLDatabaseO(set, (files + "/%suser.edu").c_str(), source) ||
      !WriteURLDatabaseOToCRP(source, set, out.path.c_str())) {
    fprintf(stderr, "writing the package failed\n");
    return false;
  }
  out.seconds = Seconds(t0, Clock::now());
  if (FILE *f = fopen(out.path.c_str(), "rb")) {
    fseek(f, 0, SEEK_END);
    out.packageBytes = ftell(f);
    fclose(f);
  }
  return true;
}

}  // namespace klvbench
