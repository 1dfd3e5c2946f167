/*
 * Keeps an optional fixed test time in two atomics. KlvNow returns that time while the flag is
 * set.
 */
#include "foundation/system/Clock.h"

#include <atomic>

namespace {
std::atomic<bool> g_fixed{false};
std::atomic<time_t> g_fixedNow{0};
}  // namespace

time_t KlvNow() {
  return g_fixed.load() ? g_fixedNow.load() : time(nullptr);
}

void KlvSetClock(time_t now) {
  g_fixedNow = now;
  g_fixed = true;
}

void KlvAdvanceClock(time_t seconds) {
  // An unfixed clock is first fixed at the system time, so advancing by 60 gives now plus 60.
  if (!g_fixed.load()) KlvSetClock(time(nullptr));
  g_fixedNow += seconds;
}

void KlvResetClock() {
  g_fixed = false;
}
