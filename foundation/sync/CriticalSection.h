// CCriticalSection is the mutex every shared table of the system owns by value.
// It is not recursive: a thread holding it must not lock it again. CScopedLock
// holds one for the lifetime of a scope, so every path out of a function unlocks.
#pragma once

#include <pthread.h>

class CCriticalSection {
 public:
  CCriticalSection();
  ~CCriticalSection();
  CCriticalSection(const CCriticalSection &) = delete;
  CCriticalSection &operator=(const CCriticalSection &) = delete;

  // Blocks until the calling thread holds the mutex; returns the system's result (0).
  int Lock();
  // Releases the mutex; returns the system's result.
  int Unlock();

 private:
  pthread_mutex_t m_mutex;
};

// Locks a CCriticalSection on construction and unlocks it on destruction.
class CScopedLock {
 public:
  explicit CScopedLock(CCriticalSection &cs) : m_cs(cs) { m_cs.Lock(); }
  ~CScopedLock() { m_cs.Unlock(); }
  CScopedLock(const CScopedLock &) = delete;
  CScopedLock &operator=(const CScopedLock &) = delete;

 private:
  CCriticalSection &m_cs;
};
