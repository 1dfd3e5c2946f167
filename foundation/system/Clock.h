// The one source of wall-clock time for logic that depends on it: windows, time-to-live,
// quotas and daily resets. Production code reads the system clock; tests set a fixed time
// with KlvSetClock instead of sleeping.
#pragma once

#include <time.h>

// Seconds since the epoch: the fixed test time when one is set, else time(nullptr).
time_t KlvNow();
// Fixes the time KlvNow returns; KlvResetClock returns to the system clock.
void KlvSetClock(time_t now);
void KlvAdvanceClock(time_t seconds);
void KlvResetClock();
