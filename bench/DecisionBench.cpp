// Benchmark of the decision service on the URL database of the URL-database benchmark.
//
// Loads the 1,000,000-entry package of bench/support/UrlCorpus.h as the general URL
// database, a rule set of ten rules (categories, addresses, users, groups, days and
// hours, URL lists, file types, an hour quota and the final allow), a config.conf with
// request logging at level 2 (every decision is logged; the request log writes its
// daily file as its buffer fills) and a dist.conf, marks the filter ready and then runs
// list checks (CDecisionService::CheckLists, the path of ICAP REQMOD and the filtering protocols)
// over the benchmark's query mix from 1, 4 and all threads, each question with its own
// user and client address. Beside them it measures the bare classification of the same
// queries (URL parse + CheckURL), the figure of the URL-database benchmark. Each round
// runs both on every thread count; one table gives the medians over the rounds
// (KLV_BENCH_ROUNDS, 3 by default): rates per second and per CPU second of the measuring
// threads, each thread count's rate per CPU second as a share of one thread's (what
// contention takes), and what a decision costs in classifications per CPU second. A round's
// one-thread run is pinned to one processor, another one each round, and runs
// classifications and decisions by turns, a slice of 65,536 queries of each (RunPaired), so
// that this cost compares the two on the same processor under the same load.
//
// After each decision run the request log is flushed and its folder emptied (the daily
// file removed; the dirty pages of a removed file are dropped, not written back), so that
// a run's appends do not wait on the disk's write-back of the log that earlier runs left.
// The log's own work (formatting, buffering, appending to the file) stays in every run;
// the table's notes give the bytes it wrote per run.
//
// KLV_BENCH_BLOCKING=1 also turns repeated-attempt blocking on (stop_requests TRUE, by
// user, with a limit no user of the mix reaches), so that every allowed decision asks
// whether its user is blocked; KLV_BENCH_BLOCKING=2 blocks one user outside the mix for
// the whole run as well, so that the question meets a blocked user in the records.
//
// Beside one thread alone, the one-thread rate is measured with every core busy: as many
// copies of this program as there are cores, each a process of its own (nothing shared),
// run one thread's decisions at the same moment in each round (bench/support/SoloCopies.h).
// On a machine whose cores differ in speed, one thread alone measures whichever core it
// got, so the goal that threads of one process keep 90 % is judged against that baseline,
// the mean of the copies; the share against one thread alone is printed beside it.
//
// Run with no arguments; it works in a temporary folder that it removes at the end.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "auth/sessions/Authen.h"
#include "bench/support/SoloCopies.h"
#include "bench/support/UrlCorpus.h"
#include "filter/blocking/Blockings.h"
#include "filter/categories/CategorySet.h"
#include "filter/rules/DecisionTables.h"
#include "filter/rules/Perfiles.h"
#include "filter/rules/Request.h"
#include "filter/urldb/ListO.h"
#include "filter/urldb/URLCoci.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/crypto/DESCtl.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/sync/ThreadNumber.h"
#include "foundation/system/ProgramSettings.h"
#include "process/logs/StopLog.h"
#include "process/settings/Config.h"
#include "process/settings/ProcessSettings.h"
#include "service/decision/DataICAP.h"
#include "service/decision/DecisionService.h"
#include "updates/settings/DistFile.h"

using namespace klvbench;

namespace {

// Ten rules in the rule file's own layout.
const char kRules[] =
    "rule DenyAdult\n{\n\taction deny\n\turl\n\t{\n\t\tcat\n\t\t{\n\t\t\tcategoria00\n"
    "\t\t\tcategoria01\n\t\t}\n\t}\n}\n\n"
    "rule AllowAdmins\n{\n\taction allow\n\tip\n\t{\n\t\t10.9.0.0-10.9.0.255\n\t}\n}\n\n"
    "rule DenyBlockedUsers\n{\n\taction deny\n\tuser\n\t{\n\t\tbaduser1\n\t\tbaduser2\n"
    "\t\tbaduser3\n\t}\n}\n\n"
    "rule DenyGamesSchoolHours\n{\n\taction deny\n\tday\n\t{\n\t\tmon\n\t\ttue\n\t\twed\n"
    "\t\tthu\n\t\tfri\n\t}\n\thour\n\t{\n\t\t08:00-14:00\n\t}\n\turl\n\t{\n\t\tcat\n\t\t{\n"
    "\t\t\tcategoria02\n\t\t}\n\t}\n}\n\n"
    "rule DenySites\n{\n\taction deny\n\turl\n\t{\n\t\tyes\n\t\t{\n\t\t\tblocked1.example/*\n"
    "\t\t\tblocked2.example/*\n\t\t\tblocked3.example/private/*\n\t\t}\n\t}\n}\n\n"
    "rule DenyPrograms\n{\n\taction deny\n\turl\n\t{\n\t\tfile\n\t\t{\n\t\t\texe\n\t\t\tmsi\n"
    "\t\t}\n\t}\n}\n\n"
    "rule DenyStudentsSocial\n{\n\taction deny\n\tgroup\n\t{\n\t\tstudents\n\t}\n\turl\n\t{\n"
    "\t\tcat\n\t\t{\n\t\t\tcategoria03\n\t\t}\n\t}\n}\n\n"
    "rule AllowSchool\n{\n\taction allow\n\turl\n\t{\n\t\tyes\n\t\t{\n"
    "\t\t\tschool.example.edu/*\n\t\t}\n\t}\n}\n\n"
    "rule QuotaVideo\n{\n\taction deny\n\turl\n\t{\n\t\tcat\n\t\t{\n\t\t\tcategoria04\n\t\t}\n"
    "\t\thour\n\t\t{\n\t\t\t1\n\t\t}\n\t}\n}\n\n"
    "rule AllowAll\n{\n\taction allow\n}\n\n";

// One prepared question per query.
struct Question {
  std::string url, ip, user, groups = "-";
};

bool WriteDist(const std::string &path) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  CDESCtl des;
  bool ok = des.SetKey(KlvKeys().dist.c_str());
  for (const char *line : {"bench", "DST1", "", "", "PROD"}) ok = ok && des.EncryptLine(f, line);
  return fclose(f) == 0 && ok;
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  if (cores < 1) cores = 1;
  // KLV_BENCH_SOLO=GO,RESULTS: a copy started by the table run (see SoloCopies).
  const char *solo = getenv("KLV_BENCH_SOLO");
  const char *profile = getenv("KLV_BENCH_PROFILE");
  int profileThreads = profile ? atoi(profile) : 0;
  bool profiling = profileThreads >= 1 && profileThreads <= 64;
  bool table = !solo && !profiling;
  // The copies set up while this process does.
  SoloCopies copies;
  bool haveCopies = table && cores > 1 && copies.Start(cores);
  char dirTemplate[] = "/tmp/klv_decision_bench_XXXXXX";
  if (!mkdtemp(dirTemplate)) {
    perror("mkdtemp");
    return 1;
  }
  std::string dir = dirTemplate;
  std::string inst = dir + "/inst";
  if (system(("mkdir -p '" + inst + "/etc' '" + inst + "/logs'").c_str()) != 0) return 1;

  // The decision tables, made as the daemon's start-up makes them, and the decision service
  // that reads them. The database of the URL-database benchmark is the general URL database.
  static klv::filter::CDecisionTables tables;
  static klv::service::CDecisionService service(tables);
  klv::filter::CTableSet next;
  next.categories = std::make_shared<CCategorySet>();
  next.general = std::make_shared<CURLDatabaseO>();
  next.exceptions = std::make_shared<CURLDatabaseO>();
  next.user = std::make_shared<CURLDatabaseO>();
  MakeCategorySet(*next.categories);
  CorpusPackage corpus;
  if (!MakeCorpusPackage(dir, *next.categories, corpus)) return 1;
  if (!next.general->LoadFromCRP(*next.categories, corpus.path.c_str())) {
    fprintf(stderr, "LoadFromCRP failed\n");
    return 1;
  }
  next.exceptions->Create(kCategories);
  next.user->Create(kCategories);

  // The request service's settings, rules and distribution file.
  g_szInstallDir = &inst[0];
  std::string config = "active TRUE\nstop_url \"http://block.example/stop\"\nlog_dir \"" + inst +
                       "/logs\"\ndef_lang \"eng\"\nrequest_log 2\nrequest_format "
                       "\"111111111111\"\ncrypt_state FALSE\nlog_days 30\nlog_chunk_size "
                       "65536\nencrypt_reporter_protocol FALSE\n";
  if (!WriteText(inst + "/etc/config.conf", config) || !g_Config.Load() ||
      !WriteText(inst + "/etc/kelvane.conf", kRules) || !WriteDist(inst + "/etc/dist.conf")) {
    fprintf(stderr, "writing the settings failed\n");
    return 1;
  }
  for (CURLDatabaseO *db : {next.general.get(), next.exceptions.get()}) {
    db->GetList().SetDomainSearch(g_Config.GetDomainSearch());
    db->GetList().SetDomainSearchLen(g_Config.GetDomainSearchLen());
  }
  g_RequestLog.SetDir((inst + "/logs").c_str());
  g_DistFile = new DistFile();
  next.rules = std::make_shared<CPerfiles>(next.categories);
  if (!g_DistFile->isLoaded() || !next.rules->Load() || next.rules->GetCount() != 10) {
    fprintf(stderr, "loading the settings failed\n");
    return 1;
  }
  const int ruleCount = next.rules->GetCount();
  // Kept for the classifications, which look in the general database alone.
  const std::shared_ptr<CURLDatabaseO> general = next.general;
  klv::filter::CDecisionTables::CChange(tables).Install(std::move(next));
  g_Authen.SetActive(false);
  const char *blockingVariant = getenv("KLV_BENCH_BLOCKING");
  int blocking = blockingVariant ? atoi(blockingVariant) : 0;
  if (blocking > 0) {
    std::string conf =
        "blocking_type 1\ncontrol_time 60\nmax_blockings 1000000\nblocking_time 86400\n"
        "stop_requests TRUE\nstop_url \"local\"\nsend_mail FALSE\nmail_server \"\"\n"
        "mail_address \"\"\n";
    if (!WriteText(inst + "/etc/blocking.conf", conf) || !setupBlocking()) {
      fprintf(stderr, "setting up blocking failed\n");
      return 1;
    }
    if (blocking > 1) {
      // One user outside the mix, blocked at once by a limit of one denial.
      g_BlockingConfig.SetMaxBlockings(1);
      CRequest denied("http://blocked1.example/", "blocked-user", "10.200.0.1", nullptr, 0);
      g_Blockings.Add(denied);
      g_BlockingConfig.SetMaxBlockings(1000000);
      if (!g_Blockings.IsBlocked(denied)) {
        fprintf(stderr, "blocking a user failed\n");
        return 1;
      }
    }
  }
  g_bFiltroPreparado = true;

  std::vector<Query> queries = MakeQueries();
  std::vector<Question> questions(queries.size());
  for (size_t i = 0; i < queries.size(); i++) {
    uint64_t h = Mix(i);
    questions[i].url = queries[i].url;
    questions[i].ip = "10." + std::to_string(h % 4) + "." + std::to_string((h >> 8) % 256) + "." +
                      std::to_string((h >> 16) % 250 + 1);
    questions[i].user = "user" + std::to_string((h >> 24) % 500);
  }
  const Query *first = queries.data();
  auto decide = [&questions, first](const Query &q) -> long {
    Question &x = questions[static_cast<size_t>(&q - first)];
    DataInICAP in;
    in.url = const_cast<char *>(x.url.c_str());
    in.client_ip = const_cast<char *>(x.ip.c_str());
    in.user = const_cast<char *>(x.user.c_str());
    in.groups = const_cast<char *>(x.groups.c_str());
    DataOutICAP out;
    service.CheckLists(&in, &out, nullptr, nullptr);
    long denied = out.reply ? 1 : 0;
    free(out.reply);
    return denied;
  };
  auto classify = [&general](const Query &q) -> long {
    CURLCoci u;
    u.Create(q.url.c_str());
    CMask yes, no, yp, np;
    general->CheckURL(u, yes, no, &yp, &np);
    return static_cast<bool>(yes | no) ? 1 : 0;
  };

  // Flushes the request log and removes the files of its folder; returns their bytes.
  std::string logs = inst + "/logs";
  auto emptyLogs = [&logs]() -> double {
    g_RequestLog.Flush();
    double bytes = 0;
    DIR *d = opendir(logs.c_str());
    if (!d) return 0;
    while (dirent *e = readdir(d)) {
      std::string path = logs + "/" + e->d_name;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      bytes += static_cast<double>(st.st_size);
      if (unlink(path.c_str()) != 0) perror(path.c_str());
    }
    closedir(d);
    return bytes;
  };
  auto removeDir = [&dir] {
    if (system(("rm -rf '" + dir + "'").c_str()) != 0)
      fprintf(stderr, "could not remove %s\n", dir.c_str());
  };
  if (solo) {
    int go = -1, results = -1;
    if (sscanf(solo, "%d,%d", &go, &results) != 2) return 1;
    dprintf(results, "ready\n");
    char byte;
    while (read(go, &byte, 1) == 1) {
      Rate r = RunThreads(1, queries, decide);
      emptyLogs();
      dprintf(results, "%.0f\n", r.perCpuSecond);
    }
    removeDir();
    return 0;
  }
  // KLV_BENCH_PROFILE=N (1..64): only decisions on N threads, for a profiler; with
  // KLV_BENCH_PROFILE=1 and KLV_BENCH_PROFILE_BARE set, bare classifications and decisions
  // by turns on the one thread, for the cost of a decision in classifications; with
  // KLV_BENCH_PROFILE_UNNUMBERED set, the decisions run on threads without a number.
  if (profiling) {
    Rate r;
    if (getenv("KLV_BENCH_PROFILE_BARE") && profileThreads == 1) {
      std::pair<Rate, Rate> both = RunPaired(queries, classify, decide);
      printf("classifications/s: %.0f (%.0f per CPU second)\n", both.first.perSecond,
             both.first.perCpuSecond);
      r = both.second;
    } else if (getenv("KLV_BENCH_PROFILE_UNNUMBERED")) {
      // Other threads hold every thread number meanwhile: the decisions take the way of
      // threads without one (striped read locks, the shared rings of the request log).
      std::mutex m;
      std::condition_variable changed;
      int holding = 0;
      bool done = false;
      std::vector<std::thread> holders;
      for (int t = 0; t < kThreadNumbers; t++)
        holders.emplace_back([&] {
          OwnThreadNumber();
          std::unique_lock<std::mutex> lock(m);
          holding++;
          changed.notify_all();
          changed.wait(lock, [&] { return done; });
        });
      {
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [&] { return holding == kThreadNumbers; });
      }
      r = RunThreads(profileThreads, queries, decide);
      {
        std::lock_guard<std::mutex> lock(m);
        done = true;
      }
      changed.notify_all();
      for (std::thread &h : holders) h.join();
    } else {
      r = RunThreads(profileThreads, queries, decide);
    }
    printf("decisions/s, %d thread(s): %.0f (%.0f per CPU second); request log: %.0f MB\n",
           profileThreads, r.perSecond, r.perCpuSecond, emptyLogs() / 1e6);
    removeDir();
    return 0;
  }
  // Each round measures every thread count, bare classifications before decisions, so
  // that a change in the machine's load falls on both; the table gives the medians.
  std::vector<int> counts = {1};
  for (int n : {4, cores})
    if (n > counts.back()) counts.push_back(n);
  int rounds = BenchRounds(3);
  std::string loadAtStart = LoadAverage();
  std::vector<std::vector<Rate>> bare(counts.size()), decided(counts.size());
  std::vector<std::vector<double>> logBytes(counts.size());
  // Per round: the copies' mean rate, the slowest and the fastest copy.
  std::vector<double> soloMean, soloLow, soloHigh;
  if (haveCopies && !copies.AwaitReady(600)) {
    fprintf(stderr, "the copies of the benchmark did not set up; no every-core baseline\n");
    haveCopies = false;
  }
  emptyLogs();
  // The one-thread run of a round, classifications and decisions by turns, runs on one
  // processor, a different one each round: their ratio, the cost, then compares the two on
  // the same processor under the same load, even where the machine's processors differ in
  // speed and its load changes from second to second.
  std::vector<int> cpus = AllowedCpus();
  auto oneThreadCpu = [&cpus](int round) {
    return cpus.empty() ? -1 : cpus[static_cast<size_t>(round) % cpus.size()];
  };
  for (int r = 0; r < rounds; r++) {
    int cpu = oneThreadCpu(r);
    for (size_t c = 0; c < counts.size(); c++) {
      if (counts[c] == 1) {
        std::pair<Rate, Rate> both = RunPaired(queries, classify, decide, cpu);
        bare[c].push_back(both.first);
        decided[c].push_back(both.second);
      } else {
        bare[c].push_back(RunThreads(counts[c], queries, classify));
        decided[c].push_back(RunThreads(counts[c], queries, decide));
      }
      logBytes[c].push_back(emptyLogs());
    }
    if (!haveCopies) continue;
    std::vector<double> rates = copies.Measure(600);
    if (rates.empty()) {
      fprintf(stderr, "a copy of the benchmark failed; no every-core baseline\n");
      haveCopies = false;
      continue;
    }
    double sum = 0;
    for (double x : rates) sum += x;
    soloMean.push_back(sum / static_cast<double>(rates.size()));
    soloLow.push_back(*std::min_element(rates.begin(), rates.end()));
    soloHigh.push_back(*std::max_element(rates.begin(), rates.end()));
  }
  copies.Stop();
  if (!haveCopies) soloMean.clear();
  std::string loadAtEnd = LoadAverage();

  auto median = [](const std::vector<Rate> &runs, double Rate::*field) {
    std::vector<double> v;
    for (const Rate &r : runs) v.push_back(r.*field);
    return Median(v);
  };
  // The median over the rounds of a[i] / b[i] per CPU second.
  auto ratio = [](const std::vector<Rate> &a, const std::vector<Rate> &b) {
    std::vector<double> v;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
      if (b[i].perCpuSecond > 0) v.push_back(a[i].perCpuSecond / b[i].perCpuSecond);
    return Median(v);
  };

  printf("Decision service benchmark\n");
  printf("cores: %d; load average %s at start, %s at end\n", cores, loadAtStart.c_str(),
         loadAtEnd.c_str());
  printf("entries: %d in %d categories; rules: %d; request log level 2 (every decision logged)\n",
         kEntries, kCategories, ruleCount);
  if (blocking > 0)
    printf("repeated-attempt blocking on (stop_requests TRUE)%s\n",
           blocking > 1 ? ", one user outside the mix blocked" : ", nobody blocked");
  printf("queries: %zu, %d passes per thread per run; denied per pass of one thread: %ld\n",
         queries.size(), kRounds, decided[0][0].hits / kRounds);
  printf(
      "medians of %d round(s); classification = URL parse + CheckURL, decision = "
      "the list check (CheckLists);\n",
      rounds);
  printf(
      "request log: flushed and its folder emptied after each decision run (no run waits on "
      "the write-back of earlier runs' log); bytes written per run (median):");
  for (size_t c = 0; c < counts.size(); c++)
    printf("%s%d thread(s) %.0f MB", c ? "; " : " ", counts[c], Median(logBytes[c]) / 1e6);
  printf("\n");
  if (cpus.empty()) {
    printf("one-thread runs not pinned (the CPUs this process may use are unknown)\n");
  } else {
    printf(
        "one-thread runs pinned, classifications and decisions of a round by turns (slices of "
        "%zu queries) on the same CPU:",
        kPairSlice);
    for (int r = 0; r < rounds; r++) printf(" %s%d", r ? "then " : "", oneThreadCpu(r));
    printf("\n");
  }
  printf(
      "\"cost\" = classifications per CPU-s / decisions per CPU-s; \"kept\" = per CPU-s rate "
      "of a thread / that of one thread\n");
  printf(
      "| threads | classif./s | classif./CPU-s | kept | decisions/s | decisions/CPU-s | kept | "
      "cost |\n");
  printf(
      "|---------|------------|----------------|------|-------------|-----------------|------|-"
      "-----|\n");
  for (size_t c = 0; c < counts.size(); c++)
    printf("| %7d | %10.0f | %14.0f | %3.0f%% | %11.0f | %15.0f | %3.0f%% | %4.2f |\n", counts[c],
           median(bare[c], &Rate::perSecond), median(bare[c], &Rate::perCpuSecond),
           100 * ratio(bare[c], bare[0]), median(decided[c], &Rate::perSecond),
           median(decided[c], &Rate::perCpuSecond), 100 * ratio(decided[c], decided[0]),
           ratio(bare[c], decided[c]));
  double cost = ratio(bare[0], decided[0]);
  double kept = ratio(decided.back(), decided[0]);
  // The every-core baseline: the median over the rounds of the threads' rate / the copies'.
  double keptAll = 0;
  if (!soloMean.empty()) {
    std::vector<double> v;
    for (size_t i = 0; i < soloMean.size() && i < decided.back().size(); i++)
      v.push_back(decided.back()[i].perCpuSecond / soloMean[i]);
    keptAll = Median(v);
    printf(
        "every core busy: %d copies of the one-thread decision run at once, each a process of "
        "its own: %.0f decisions/CPU-s (mean of the copies; slowest %.0f, fastest %.0f; medians "
        "of %zu round(s)); %d threads of one process keep %.0f%% of that\n",
        cores, Median(soloMean), Median(soloLow), Median(soloHigh), soloMean.size(), counts.back(),
        100 * keptAll);
  }
  printf("goals: a decision costs <= 2 classifications on one thread: %s (%.2f); ",
         cost <= 2.0 ? "met" : "MISSED", cost);
  if (soloMean.empty())
    printf("on %d threads each keeps >= 90%% of one thread's decisions per CPU-s: %s (%.0f%%)\n",
           counts.back(), kept >= 0.9 ? "met" : "MISSED", 100 * kept);
  else
    printf(
        "on %d threads each keeps >= 90%% of the one-thread decisions per CPU-s with every core "
        "busy: %s (%.0f%%; against one thread alone %.0f%%)\n",
        counts.back(), keptAll >= 0.9 ? "met" : "MISSED", 100 * keptAll, 100 * kept);

  removeDir();
  return 0;
}
