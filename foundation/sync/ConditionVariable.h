// CConditionVariable lets a thread that holds a CCriticalSection sleep until another
// thread changes what the lock guards and signals it, instead of waking up now and then
// to look. Waits may end without a signal: callers wait in a loop on their condition.
// Owned by value next to the lock it is used with; not copyable.
#pragma once

#include <pthread.h>

#include "foundation/sync/CriticalSection.h"

class CConditionVariable {
 public:
  CConditionVariable();
  ~CConditionVariable();
  CConditionVariable(const CConditionVariable &) = delete;
  CConditionVariable &operator=(const CConditionVariable &) = delete;

  // Releases cs, sleeps until signalled, and takes cs again before it returns.
  void Wait(CCriticalSection &cs) KLV_REQUIRES(cs);
  // Wakes one waiting thread; all of them with Broadcast.
  void Signal();
  void Broadcast();

 private:
  pthread_cond_t m_cond;
};
