// Benchmark of the decision service on the URL database of the URL-database benchmark.
//
// Loads the 1,000,000-entry package of bench/support/UrlCorpus.h as the general URL
// database, a rule set of ten rules (categories, addresses, users, groups, days and
// hours, URL lists, file types, an hour quota and the final allow), a config.conf with
// request logging at level 2 (every decision is logged; the request log writes its
// daily file as its buffer fills) and a dist.conf, marks the filter ready and then runs
// list checks (check_1_svc_listas, the path of ICAP REQMOD and the filtering protocols)
// over the benchmark's query mix from 1, 4 and all threads, each question with its own
// user and client address. Beside them it measures the bare classification of the same
// queries (URL parse + CheckURL), the figure of the URL-database benchmark. The runs are
// interleaved KLV_BENCH_ROUNDS times (default 3); it prints the medians per second and per
// CPU second of the measuring threads, the cost of a decision in classifications and what
// each thread keeps of one thread's rate per CPU second when all cores decide.
//
// Run with no arguments; it works in a temporary folder that it removes at the end.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "auth/sessions/Authen.h"
#include "bench/support/UrlCorpus.h"
#include "filter/categories/CategorySet.h"
#include "filter/rules/Perfiles.h"
#include "filter/urldb/ListO.h"
#include "filter/urldb/URLCoci.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/crypto/DESCtl.h"
#include "foundation/crypto/InstallKeys.h"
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
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  if (cores < 1) cores = 1;
  char dirTemplate[] = "/tmp/klv_decision_bench_XXXXXX";
  if (!mkdtemp(dirTemplate)) {
    perror("mkdtemp");
    return 1;
  }
  std::string dir = dirTemplate;
  std::string inst = dir + "/inst";
  if (system(("mkdir -p '" + inst + "/etc' '" + inst + "/logs'").c_str()) != 0) return 1;

  // The database of the URL-database benchmark, as the general URL database.
  MakeCategorySet(g_CategorySet);
  CorpusPackage corpus;
  if (!MakeCorpusPackage(dir, g_CategorySet, corpus)) return 1;
  if (!g_URLDatabase.LoadFromCRP(g_CategorySet, corpus.path.c_str())) {
    fprintf(stderr, "LoadFromCRP failed\n");
    return 1;
  }
  g_URLDatabaseExcep.Create(kCategories);
  g_URLDatabaseUser.Create(kCategories);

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
  for (CURLDatabaseO *db : {&g_URLDatabase, &g_URLDatabaseExcep}) {
    db->GetList().SetDomainSearch(g_Config.GetDomainSearch());
    db->GetList().SetDomainSearchLen(g_Config.GetDomainSearchLen());
  }
  g_RequestLog.SetDir((inst + "/logs").c_str());
  g_DistFile = new DistFile();
  g_Perfiles = new CPerfiles();
  if (!g_DistFile->isLoaded() || !g_Perfiles->Load() || g_Perfiles->GetCount() != 10) {
    fprintf(stderr, "loading the settings failed\n");
    return 1;
  }
  g_Authen.SetActive(false);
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
    check_1_svc_listas(&in, &out, CMask(), nullptr);
    long denied = out.reply ? 1 : 0;
    free(out.reply);
    return denied;
  };
  auto classify = [](const Query &q) -> long {
    CURLCoci u;
    u.Create(q.url.c_str());
    CMask yes, no, yp, np;
    g_URLDatabase.CheckURL(u, yes, no, &yp, &np);
    return static_cast<bool>(yes | no) ? 1 : 0;
  };

  // KLV_BENCH_PROFILE=N (1..64): only decisions on N threads, for a profiler.
  const char *profile = getenv("KLV_BENCH_PROFILE");
  int profileThreads = profile ? atoi(profile) : 0;
  if (profileThreads >= 1 && profileThreads <= 64) {
    Rate r = RunThreads(profileThreads, queries, decide);
    printf("decisions/s, %d thread(s): %.0f (%.0f per CPU second)\n", profileThreads, r.perSecond,
           r.perCpuSecond);
    return 0;
  }
  // KLV_BENCH_ROUNDS=N (1..20, default 3): interleaved rounds of every measurement; the
  // table gives the medians, and the ratios are medians of the ratios of each round, so that
  // a machine whose load changes during the run distorts neither.
  const char *roundsText = getenv("KLV_BENCH_ROUNDS");
  int rounds = roundsText ? atoi(roundsText) : 3;
  if (rounds < 1 || rounds > 20) rounds = 3;
  std::string loadAverage = LoadAverage();
  std::vector<Rate> bare1, bareAll, one, four, all;
  std::vector<double> costWall, costCpu, keptFour, keptAll;
  for (int r = 0; r < rounds; r++) {
    bare1.push_back(RunThreads(1, queries, classify));
    one.push_back(RunThreads(1, queries, decide));
    bareAll.push_back(RunThreads(cores, queries, classify));
    four.push_back(RunThreads(4, queries, decide));
    all.push_back(RunThreads(cores, queries, decide));
    costWall.push_back(bare1.back().perSecond / one.back().perSecond);
    costCpu.push_back(bare1.back().perCpuSecond / one.back().perCpuSecond);
    keptFour.push_back(four.back().perCpuSecond / one.back().perCpuSecond);
    keptAll.push_back(all.back().perCpuSecond / one.back().perCpuSecond);
  }
  g_RequestLog.Flush();
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto wall = [&](const std::vector<Rate> &v) {
    std::vector<double> x;
    for (const Rate &r : v) x.push_back(r.perSecond);
    return median(x);
  };
  auto cpu = [&](const std::vector<Rate> &v) {
    std::vector<double> x;
    for (const Rate &r : v) x.push_back(r.perCpuSecond);
    return median(x);
  };

  printf("Decision service benchmark\n");
  printf("cores: %d (load average %s when the runs started, %s at their end)\n", cores,
         loadAverage.c_str(), LoadAverage().c_str());
  printf("entries: %d in %d categories; rules: %d; request log level 2 (every decision logged)\n",
         kEntries, kCategories, g_Perfiles->GetCount());
  printf("queries: %zu, %d rounds per thread; denied per round of one thread: %ld\n",
         queries.size(), kRounds, one[0].hits / kRounds);
  printf("medians of %d interleaved runs:                         per second   per CPU second\n",
         rounds);
  printf("bare classification (parse + CheckURL),  1 thread:  %12.0f  %12.0f\n", wall(bare1),
         cpu(bare1));
  printf("bare classification (parse + CheckURL), %2d threads: %12.0f  %12.0f\n", cores,
         wall(bareAll), cpu(bareAll));
  printf("decisions (check_1_svc_listas),          1 thread:  %12.0f  %12.0f\n", wall(one),
         cpu(one));
  printf("decisions (check_1_svc_listas),          4 threads: %12.0f  %12.0f  (%.2fx one thread)\n",
         wall(four), cpu(four), wall(four) / wall(one));
  printf(
      "decisions (check_1_svc_listas),         %2d threads: %12.0f  %12.0f  (%.2fx one thread)\n",
      cores, wall(all), cpu(all), wall(all) / wall(one));
  double cost = median(costCpu);
  double kept = median(keptAll);
  printf(
      "a decision costs %.2fx a bare classification on one thread per CPU second (%.2fx per "
      "second)\n",
      cost, median(costWall));
  printf(
      "per CPU second, each thread keeps %.0f%% of one thread's decisions on 4 threads, %.0f%% "
      "on %d\n",
      100 * median(keptFour), 100 * kept, cores);
  printf(
      "targets: decision <= 2x a classification: %s; each thread on all cores >= 90%% of one "
      "thread per CPU second: %s\n",
      cost <= 2.0 ? "met" : "MISSED", kept >= 0.9 ? "met" : "MISSED");

  if (system(("rm -rf '" + dir + "'").c_str()) != 0)
    fprintf(stderr, "could not remove %s\n", dir.c_str());
  return 0;
}
