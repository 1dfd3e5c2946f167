/*
 * Wraps a pthread condition variable. Wait passes the pthread call the mutex inside the given
 * CCriticalSection, which it reaches as that class's friend.
 */
#include "foundation/sync/ConditionVariable.h"

CConditionVariable::CConditionVariable() {
  pthread_cond_init(&m_cond, nullptr);
}

CConditionVariable::~CConditionVariable() {
  pthread_cond_destroy(&m_cond);
}

void CConditionVariable::Wait(CCriticalSection &cs) {
  pthread_cond_wait(&m_cond, &cs.m_mutex);
}

void CConditionVariable::Signal() {
  pthread_cond_signal(&m_cond);
}

void CConditionVariable::Broadcast() {
  pthread_cond_broadcast(&m_cond);
}
