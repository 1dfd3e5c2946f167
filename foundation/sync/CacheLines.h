// How far apart to keep data that different threads write all the time (a per-thread slot
// of a lock, a per-thread counter) or that one thread writes while others read what lies
// next to it. A cache line is 64 bytes, but x86 processors fetch lines in aligned pairs
// (the adjacent-line prefetcher), so a line a thread writes is also pulled away whenever
// another core reads or writes the other line of its 128-byte pair: per-thread data 64
// bytes apart still moves between cores on every access.
#pragma once

#include <stddef.h>

inline constexpr size_t kThreadApart = 128;

// Asks for the cache line of p to be owned by this core, for a store to come: a hint that
// changes nothing but when the line moves (p need not be valid).
inline void PrefetchForWrite(const void *p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetchw %0" : : "m"(*static_cast<const char *>(p)));
#else
  __builtin_prefetch(p, 1);
#endif
}
