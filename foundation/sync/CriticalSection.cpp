/*
 * Maps each CCriticalSection operation onto a pthread mutex created with default attributes, and
 * returns the system's result.
 */
#include "foundation/sync/CriticalSection.h"

CCriticalSection::CCriticalSection() {
  pthread_mutex_init(&m_mutex, nullptr);
}

CCriticalSection::~CCriticalSection() {
  pthread_mutex_destroy(&m_mutex);
}

int CCriticalSection::Lock() {
  return pthread_mutex_lock(&m_mutex);
}

bool CCriticalSection::TryLock() {
  // Any nonzero result, whether the mutex is busy or the call failed, counts as not taken.
  return pthread_mutex_trylock(&m_mutex) == 0;
}

int CCriticalSection::Unlock() {
  return pthread_mutex_unlock(&m_mutex);
}
