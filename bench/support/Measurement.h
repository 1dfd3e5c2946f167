// What every benchmark uses to report figures that a shared, busy machine does not
// distort: the machine's load around the runs, the number of rounds to repeat each
// measurement (KLV_BENCH_ROUNDS), the median of a measurement over its rounds, and the
// processors a run may be pinned to (two runs compared on one processor see the same
// speed, where the machine's processors differ).
#pragma once

#include <sched.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace klvbench {

// The 1-, 5- and 15-minute load averages from /proc/loadavg ("?" when unreadable).
inline std::string LoadAverage() {
  char one[32], five[32], fifteen[32];
  std::string s = "?";
  if (FILE *f = fopen("/proc/loadavg", "r")) {
    if (fscanf(f, "%31s %31s %31s", one, five, fifteen) == 3)
      s = std::string(one) + " " + five + " " + fifteen;
    fclose(f);
  }
  return s;
}

// Rounds of each measurement: KLV_BENCH_ROUNDS (1..20) or the benchmark's default.
inline int BenchRounds(int byDefault) {
  const char *v = getenv("KLV_BENCH_ROUNDS");
  int n = v ? atoi(v) : 0;
  return n >= 1 && n <= 20 ? n : byDefault;
}

// The median of the values (the mean of the middle two for an even count; 0 when empty).
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The processors the process may run on, in order (empty when unknown).
inline std::vector<int> AllowedCpus() {
  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; c++)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

// Pins the calling thread to the processors cpus (those out of range left out); false
// when it cannot be, or when none is left.
inline bool PinTo(const std::vector<int> &cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  bool any = false;
  for (int c : cpus)
    if (c >= 0 && c < CPU_SETSIZE) {
      CPU_SET(c, &set);
      any = true;
    }
  return any && sched_setaffinity(0, sizeof(set), &set) == 0;
}

}  // namespace klvbench
