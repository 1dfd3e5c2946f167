// The generated URL database of the benchmarks: 1,000,000 categorised entries over 20
// categories (host wildcards, exact pages, path wildcards, subdomains and not-list
// exceptions), each derived from its number alone, so a benchmark can tell the
// category of any URL it builds from an entry.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

namespace klvbench {

constexpr int kEntries = 1000000;
constexpr int kCategories = 20;

inline uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

inline const char *kSyllables[] = {"ka",  "lo",  "mi",   "tra",  "sel",  "web", "net",
                                   "pro", "vid", "foto", "blog", "shop", "zen", "mar",
                                   "tek", "ru",  "sa",   "po",   "ne",   "dia"};
inline const char *kTlds[] = {"com", "net", "org", "es", "info", "de", "fr", "it"};

// Host of entry j: two or three syllables, the number j and a TLD; unique per j.
inline std::string HostOf(uint64_t j) {
  uint64_t h = Mix(j);
  std::string s = kSyllables[h % 20];
  s += kSyllables[(h >> 8) % 20];
  if ((h >> 16) & 1) s += kSyllables[(h >> 20) % 20];
  s += std::to_string(j);
  s += '.';
  s += kTlds[(h >> 28) % 8];
  return s;
}

inline int KindOf(uint64_t j) {
  return static_cast<int>(Mix(j ^ 0xABCDEF) % 100);
}
inline int CategoryOf(uint64_t j) {
  return static_cast<int>(Mix(j ^ 0x123456) % kCategories);
}

inline std::string CategoryName(int i) {
  char buf[32];
  snprintf(buf, sizeof buf, "categoria%02d", i);
  return buf;
}

// Entry j as a list line, its category and whether it goes to the not list. Kinds:
// 0-44 host wildcard (half with "www."), 45-74 exact page, 75-84 path wildcard,
// 85-89 subdomain wildcard, 90-99 a not-list page under the host of an earlier
// wildcard entry of the same category.
inline std::string LineOf(uint64_t j, int &category, bool &notList) {
  int kind = KindOf(j);
  category = CategoryOf(j);
  notList = false;
  std::string host = HostOf(j);
  if (kind < 45) return ((j & 1) ? "www." : "") + host + "/*";
  if (kind < 75)
    return host + "/dir" + std::to_string(j % 97) + "/page" + std::to_string(j % 1000) + ".html";
  if (kind < 85) return host + "/seccion" + std::to_string(j % 13) + "/*";
  if (kind < 90) return "m" + std::to_string(j % 10) + "." + host + "/*";
  uint64_t k = j;
  for (uint64_t t = 0; t < 200 && j > 0 && (k == j || KindOf(k) >= 45 || (k & 1)); t++)
    k = Mix(j + t) % j;  // an earlier plain host wildcard
  if (k == j || KindOf(k) >= 45 || (k & 1)) return host + "/*";
  category = CategoryOf(k);
  notList = true;
  return HostOf(k) + "/limpio" + std::to_string(j % 7) + ".html";
}

}  // namespace klvbench
