// CSpinLock is a mutex for critical sections of a few dozen nanoseconds that many threads
// enter all the time (a request-log line of a thread without a number of its own goes into
// a shared ring under one): a thread that finds it held spins briefly, then yields, where a
// kernel mutex would put it to sleep and wake it again, which costs more than the wait. Not
// recursive; never held across anything that may block. Hold it through CSpinGuard.
#pragma once

#include <sched.h>

#include <atomic>

#include "foundation/sync/ThreadSafety.h"

class KLV_CAPABILITY("spin lock") CSpinLock {
 public:
  CSpinLock() = default;
  CSpinLock(const CSpinLock &) = delete;
  CSpinLock &operator=(const CSpinLock &) = delete;

  void lock() KLV_ACQUIRE() {
    while (m_held.exchange(true, std::memory_order_acquire))
      for (int spins = 0; m_held.load(std::memory_order_relaxed); spins++) Wait(spins);
  }
  // Takes the lock only when it is free; whether it did (a held lock's line is only read).
  bool try_lock() KLV_TRY_ACQUIRE(true) {
    return !m_held.load(std::memory_order_relaxed) &&
           !m_held.exchange(true, std::memory_order_acquire);
  }
  void unlock() KLV_RELEASE() { m_held.store(false, std::memory_order_release); }

  // One turn of a short wait for another thread (the spins-th): the processor's pause for
  // the first kSpins turns, then a yield, so that a holder that is not running gets the core.
  static void Wait(int spins) {
    if (spins < kSpins)
      Pause();
    else
      sched_yield();
  }
  // The processor's hint that the caller is spinning (nothing elsewhere).
  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

 private:
  static constexpr int kSpins = 64;

  std::atomic<bool> m_held{false};
};

// Holds a CSpinLock for the lifetime of a scope.
class KLV_SCOPED_CAPABILITY CSpinGuard {
 public:
  explicit CSpinGuard(CSpinLock &lock) KLV_ACQUIRE(lock) : m_lock(lock) { m_lock.lock(); }
  // Takes over a lock the caller holds already (after try_lock).
  struct CAdopt {};
  CSpinGuard(CSpinLock &lock, CAdopt) KLV_REQUIRES(lock) : m_lock(lock) {}
  ~CSpinGuard() KLV_RELEASE() { m_lock.unlock(); }
  CSpinGuard(const CSpinGuard &) = delete;
  CSpinGuard &operator=(const CSpinGuard &) = delete;

 private:
  CSpinLock &m_lock;
};
