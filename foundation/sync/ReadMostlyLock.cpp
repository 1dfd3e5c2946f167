#include "foundation/sync/ReadMostlyLock.h"

#include <atomic>

int CReadMostlyLock::ThreadSlot() {
  static std::atomic<unsigned> next{0};
  thread_local int slot = static_cast<int>(next.fetch_add(1, std::memory_order_relaxed) % kSlots);
  return slot;
}
