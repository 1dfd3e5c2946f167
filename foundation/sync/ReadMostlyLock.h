// CReadMostlyLock is a reader-writer lock for tables that every protocol worker reads
// on every request and that change rarely (the URL databases and their lists). A
// plain reader-writer lock keeps one counter that every reader writes, so the cache
// line holding it moves between cores on each lookup and the lookups of many cores
// queue on it. Here each thread reads through one of kSlots slots (assigned once per
// thread, in turn) kThreadApart bytes apart, so concurrent readers touch different
// lines; a writer takes every slot, in slot order.
//
// It meets the SharedMutex requirements; hold it through CReadLock and CWriteLock,
// which the thread-safety analysis understands. Not recursive; a reader must not ask
// for the write side.
#pragma once

#include <shared_mutex>

#include "foundation/sync/CacheLines.h"
#include "foundation/sync/ThreadSafety.h"

class KLV_CAPABILITY("read-mostly lock") CReadMostlyLock {
 public:
  static constexpr int kSlots = 16;

  CReadMostlyLock() = default;
  CReadMostlyLock(const CReadMostlyLock &) = delete;
  CReadMostlyLock &operator=(const CReadMostlyLock &) = delete;

  void lock() KLV_ACQUIRE() {
    for (auto &s : m_slots) s.m.lock();
  }
  void unlock() KLV_RELEASE() {
    for (int i = kSlots - 1; i >= 0; i--) m_slots[i].m.unlock();
  }
  void lock_shared() KLV_ACQUIRE_SHARED() { m_slots[ThreadSlot()].m.lock_shared(); }
  void unlock_shared() KLV_RELEASE_SHARED() { m_slots[ThreadSlot()].m.unlock_shared(); }

 private:
  static int ThreadSlot();

  struct alignas(kThreadApart) Slot {
    std::shared_mutex m;
  };
  Slot m_slots[kSlots];
};

// Holds the read side of a CReadMostlyLock for the lifetime of a scope.
class KLV_SCOPED_CAPABILITY CReadLock {
 public:
  explicit CReadLock(CReadMostlyLock &lock) KLV_ACQUIRE_SHARED(lock) : m_lock(lock) {
    m_lock.lock_shared();
  }
  ~CReadLock() KLV_RELEASE() { m_lock.unlock_shared(); }
  CReadLock(const CReadLock &) = delete;
  CReadLock &operator=(const CReadLock &) = delete;

 private:
  CReadMostlyLock &m_lock;
};

// Holds the write side of a CReadMostlyLock for the lifetime of a scope.
class KLV_SCOPED_CAPABILITY CWriteLock {
 public:
  explicit CWriteLock(CReadMostlyLock &lock) KLV_ACQUIRE(lock) : m_lock(lock) { m_lock.lock(); }
  ~CWriteLock() KLV_RELEASE() { m_lock.unlock(); }
  CWriteLock(const CWriteLock &) = delete;
  CWriteLock &operator=(const CWriteLock &) = delete;

 private:
  CReadMostlyLock &m_lock;
};
