// Waiting for a state, for tests: a condition polled against the steady clock until it
// holds or a deadline passes. The deadline is the bound of a hang, not the time a test
// expects to take; a test on an idle machine leaves at the first poll that sees the
// state. kLoadedMachineMs is long enough for a daemon or a peer on a busy 2-core
// machine running many tests at once (ASan builds included).
#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>

namespace klvtest {

constexpr int kLoadedMachineMs = 60000;

inline long long SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Polls condition every pollMs until it holds (true) or milliseconds pass (the last
// answer of condition, asked once more at the deadline).
inline bool WaitUntil(const std::function<bool()> &condition, int milliseconds = kLoadedMachineMs,
                      int pollMs = 20) {
  const long long deadline = SteadyMs() + milliseconds;
  for (;;) {
    if (condition()) return true;
    if (SteadyMs() >= deadline) return condition();
    usleep(static_cast<useconds_t>(pollMs) * 1000);
  }
}

}  // namespace klvtest
