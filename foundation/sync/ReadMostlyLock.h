// CReadMostlyLock is a reader-writer lock for tables that every protocol worker reads
// on every request and that change rarely (the URL databases and their lists). A
// plain reader-writer lock keeps one counter that every reader writes, so the cache
// line holding it moves between cores on each lookup and the lookups of many cores
// queue on it. Here each thread reads through one of kSlots cache-line-sized slots
// (assigned once per thread, in turn), so concurrent readers touch different lines; a
// writer takes every slot, in slot order.
//
// It meets the SharedMutex requirements, so std::shared_lock and std::unique_lock
// work with it. Not recursive; a reader must not ask for the write side.
#pragma once

#include <shared_mutex>

class CReadMostlyLock {
 public:
  static constexpr int kSlots = 16;

  CReadMostlyLock() = default;
  CReadMostlyLock(const CReadMostlyLock &) = delete;
  CReadMostlyLock &operator=(const CReadMostlyLock &) = delete;

  void lock() {
    for (auto &s : m_slots) s.m.lock();
  }
  void unlock() {
    for (int i = kSlots - 1; i >= 0; i--) m_slots[i].m.unlock();
  }
  void lock_shared() { m_slots[ThreadSlot()].m.lock_shared(); }
  void unlock_shared() { m_slots[ThreadSlot()].m.unlock_shared(); }

 private:
  static int ThreadSlot();

  struct alignas(64) Slot {
    std::shared_mutex m;
  };
  Slot m_slots[kSlots];
};
