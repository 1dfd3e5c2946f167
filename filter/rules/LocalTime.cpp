/*
 * Converts a moment to local broken-down time; each thread reuses its cached conversion while it
 * keeps asking for the same second.
 */
#include "filter/rules/LocalTime.h"

#include <string.h>

namespace klv::filter {

void LocalTime(time_t t, struct tm &out) {
  struct Cache {
    bool valid = false;
    time_t second = 0;
    struct tm local;
  };
  thread_local Cache cache;
  if (!cache.valid || cache.second != t) {
    memset(&cache.local, 0, sizeof(cache.local));
    localtime_r(&t, &cache.local);
    cache.second = t;
    cache.valid = true;
  }
  out = cache.local;
}

}  // namespace klv::filter
