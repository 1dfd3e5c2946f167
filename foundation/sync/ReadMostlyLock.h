// CReadMostlyLock is a reader-writer lock for tables that every protocol worker reads
// on every request and that change rarely (the URL databases and their lists, the rule
// set, the settings). A plain reader-writer lock keeps one counter that every reader
// writes, so the cache line holding it moves between cores on each lookup; and even a
// counter of its own costs a reader a locked read-modify-write on each side, which makes
// the thread wait until every store it made before (a log line copied into a shared
// buffer, a usage count) has reached the other cores.
//
// Here a thread with a number of its own (OwnThreadNumber) reads through the slot of that
// number, kThreadApart bytes from the others, and is its only writer: it enters with a plain
// store of its count and a look at the writer's flag, and leaves with a plain store. A writer
// raises the flag and then makes every running thread of the process pass a full memory
// barrier (membarrier(2)), so that each reader either sees the flag and steps back or has its
// count seen by the writer, which waits until every count is zero. Where the kernel does not
// offer that barrier, readers put a fence between their store and their look instead. Threads
// without a number read through one of kStripes reader-writer locks (chosen once per thread,
// in turn), which the writer takes too. Writers are therefore dear (a barrier on every core
// running the process): only for changes made by loads, reloads and administrators, never per
// request.
//
// It meets the SharedMutex requirements; hold it through CReadLock and CWriteLock, which
// the thread-safety analysis understands. The read side may be taken again by a thread that
// holds it, also while a writer waits; a reader must not ask for the write side. Writers
// are served one at a time, in the order of the writers' mutex.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "foundation/sync/CacheLines.h"
#include "foundation/sync/ThreadNumber.h"
#include "foundation/sync/ThreadSafety.h"

class KLV_CAPABILITY("read-mostly lock") CReadMostlyLock {
 public:
  static constexpr int kStripes = 16;

  CReadMostlyLock();
  CReadMostlyLock(const CReadMostlyLock &) = delete;
  CReadMostlyLock &operator=(const CReadMostlyLock &) = delete;

  void lock() KLV_ACQUIRE();
  void unlock() KLV_RELEASE();

  // The usual way in (a numbered thread entering, the process barrier registered, no
  // writer) is inline, a few instructions for every request's locks; the others are out
  // of line, so that the inline part needs no registers saved.
  void lock_shared() KLV_ACQUIRE_SHARED() {
    const int n = klv::thread_number::t_number;
    if (__builtin_expect(n >= 0 && m_processBarrier, 1)) {
      std::atomic<uint32_t> &count = m_readers[n].count;
      if (count.load(std::memory_order_relaxed) == 0) {
        EnterUnderBarrier(count);
        if (__builtin_expect(!m_writing.load(std::memory_order_acquire), 1)) return;
        return WaitForWriter(count);
      }
    }
    LockSharedOtherwise();
  }
  void unlock_shared() KLV_RELEASE_SHARED() {
    const int n = klv::thread_number::t_number;
    if (__builtin_expect(n < 0, 0)) return UnlockSharedOtherwise();
    std::atomic<uint32_t> &count = m_readers[n].count;
    count.store(count.load(std::memory_order_relaxed) - 1, std::memory_order_release);
  }

  // Whether writers make the running threads pass a barrier (true) or readers fence
  // themselves (false); the same for every lock of the process.
  static bool UsesProcessBarrier();

 private:
  static int ThreadStripe();
  // Shows the reader's count before its look at the writer's flag: the writer's barrier
  // orders the plain store, or else the locked exchange does.
  void Enter(std::atomic<uint32_t> &count) {
    if (m_processBarrier)
      EnterUnderBarrier(count);
    else
      count.exchange(1, std::memory_order_seq_cst);
  }
  // Enter's way when writers make the running threads pass the process barrier.
  static void EnterUnderBarrier(std::atomic<uint32_t> &count) {
    count.store(1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  // The reader's way when a writer holds or waits: steps back, waits the writer out and
  // enters again.
  __attribute__((noinline)) void WaitForWriter(std::atomic<uint32_t> &count);
  // lock_shared's and unlock_shared's other ways: a thread without a number yet or at all,
  // the read side taken again, readers that fence themselves.
  __attribute__((noinline)) void LockSharedOtherwise() KLV_NO_THREAD_SAFETY_ANALYSIS;
  __attribute__((noinline)) void UnlockSharedOtherwise() KLV_NO_THREAD_SAFETY_ANALYSIS;

  struct alignas(kThreadApart) Reader {
    std::atomic<uint32_t> count{0};
  };
  struct alignas(kThreadApart) Stripe {
    std::shared_mutex m;
  };

  // Read-only after construction: whether writers issue the process-wide barrier.
  const bool m_processBarrier;
  std::atomic<bool> m_writing{false};
  std::mutex m_writer;  // held by the writer from its flag to its end
  Reader m_readers[kThreadNumbers];
  Stripe m_stripes[kStripes];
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
