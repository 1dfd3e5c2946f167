/*
 * Starts detached threads with the shared attribute set, and sleeps for whole milliseconds,
 * resuming after interruptions.
 */
#include "foundation/sync/Thread.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include "foundation/system/ProgramSettings.h"

// The id is stored by casting pthread_t to unsigned long, so the build stops where that cast could
// lose bits.
static_assert(sizeof(pthread_t) <= sizeof(unsigned long), "thread ids must fit the id argument");

bool CreateThread(void *, unsigned long, void *(*fn)(void *), void *arg, unsigned long,
                  unsigned long *id) {
  pthread_t thread;
  if (pthread_create(&thread, ptattr, fn, arg) != 0) return false;
  pthread_detach(thread);
  if (id) *id = static_cast<unsigned long>(thread);
  return true;
}

namespace klv::foundation {

void SleepMs(long ms) {
  if (ms <= 0) return;
  // The milliseconds are split into seconds and nanoseconds: 1500 ms gives {1, 500000000}.
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  // nanosleep writes the time still left into t, so a retry after EINTR sleeps only the remainder.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

}  // namespace klv::foundation
