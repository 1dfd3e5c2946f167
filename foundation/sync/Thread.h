// CreateThread starts a detached thread with the process-wide attribute set
// (ptattr, see ProcessSettings.h), or the system defaults while that is unset.
// Nothing joins the thread; its resources go when its function returns.
// SleepMs suspends the calling thread.
#pragma once

// The security descriptor, stack size and flags are accepted and ignored. When id is
// not null the new thread's identifier (a pthread_t, full width) is stored there.
// Returns false when the thread cannot be created.
bool CreateThread(void *security, unsigned long stack, void *(*fn)(void *), void *arg,
                  unsigned long flags, unsigned long *id);

namespace klv::foundation {

// Suspends the calling thread for ms milliseconds; returns at once for 0 or less. A
// signal handled meanwhile does not cut the wait short.
void SleepMs(long ms);

}  // namespace klv::foundation
