// CCriticalSection is the mutex every shared table of the system owns by value.
// It is not recursive: a thread holding it must not lock it again. CScopedLock
// holds one for the lifetime of a scope, so every path out of a function unlocks.
// CConditionVariable (ConditionVariable.h) waits on one.
#pragma once

#include <pthread.h>

#include "foundation/sync/ThreadSafety.h"

class KLV_CAPABILITY("mutex") CCriticalSection {
 public:
  CCriticalSection();
  ~CCriticalSection();
  CCriticalSection(const CCriticalSection &) = delete;
  CCriticalSection &operator=(const CCriticalSection &) = delete;

  // Blocks until the calling thread holds the mutex; returns the system's result (0).
  int Lock() KLV_ACQUIRE();
  // Takes the mutex only when no thread holds it; whether it did.
  bool TryLock() KLV_TRY_ACQUIRE(true);
  // Releases the mutex; returns the system's result.
  int Unlock() KLV_RELEASE();

 private:
  friend class CConditionVariable;
  pthread_mutex_t m_mutex;
};

// Locks a CCriticalSection on construction (or takes over one the caller holds) and unlocks
// it on destruction.
class KLV_SCOPED_CAPABILITY CScopedLock {
 public:
  explicit CScopedLock(CCriticalSection &cs) KLV_ACQUIRE(cs) : m_cs(cs) { m_cs.Lock(); }
  // Takes over a mutex the caller holds already (after TryLock).
  struct CAdopt {};
  CScopedLock(CCriticalSection &cs, CAdopt) KLV_REQUIRES(cs) : m_cs(cs) {}
  ~CScopedLock() KLV_RELEASE() { m_cs.Unlock(); }
  CScopedLock(const CScopedLock &) = delete;
  CScopedLock &operator=(const CScopedLock &) = delete;

 private:
  CCriticalSection &m_cs;
};
