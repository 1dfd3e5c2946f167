#include "foundation/sync/Thread.h"

#include <pthread.h>

#include "foundation/system/ProgramSettings.h"

static_assert(sizeof(pthread_t) <= sizeof(unsigned long), "thread ids must fit the id argument");

bool CreateThread(void *, unsigned long, void *(*fn)(void *), void *arg, unsigned long,
                  unsigned long *id) {
  pthread_t thread;
  if (pthread_create(&thread, ptattr, fn, arg) != 0) return false;
  pthread_detach(thread);
  if (id) *id = static_cast<unsigned long>(thread);
  return true;
}
