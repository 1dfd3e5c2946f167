#include "foundation/sync/ThreadNumber.h"

#include <stdint.h>

#include <atomic>

namespace {

// One bit per number, set while a live thread holds it.
std::atomic<uint64_t> g_held{0};
static_assert(kThreadNumbers <= 64, "one bit per number");
constexpr uint64_t kAll = kThreadNumbers == 64 ? ~uint64_t{0} : (uint64_t{1} << kThreadNumbers) - 1;

int Take() {
  uint64_t held = g_held.load(std::memory_order_relaxed);
  for (;;) {
    uint64_t free = ~held & kAll;
    if (free == 0) return -1;
    int n = __builtin_ctzll(free);
    if (g_held.compare_exchange_weak(held, held | (uint64_t{1} << n), std::memory_order_acquire,
                                     std::memory_order_relaxed))
      return n;
  }
}

// Frees a number: its next holder sees what this thread wrote under it.
void Release(int n) {
  g_held.fetch_and(~(uint64_t{1} << n), std::memory_order_release);
}

}  // namespace

namespace klv::thread_number {

// Plain thread-local data (no destructor): still readable after the giver below ran.
__thread int t_number = -2;

namespace {

// Gives the number back when its thread ends.
struct Giver {
  ~Giver() {
    if (t_number >= 0) Release(t_number);
    t_number = -1;
  }
};

}  // namespace

int Assign() {
  if (t_number == -2) {
    t_number = Take();
    static thread_local Giver giver;
    (void)giver;
  }
  return t_number;
}

}  // namespace klv::thread_number

void GiveBackThreadNumber() {
  int &number = klv::thread_number::t_number;
  if (number >= 0) Release(number);
  number = -2;
}
