// CCacheRequests is a ring of (URL hash, value, time) triples: the newest entry after
// the previous one, the oldest overwritten when the ring is full, unless the oldest is
// younger than 300 seconds, in which case the ring first grows by 18,000 entries. A
// lookup walks from the newest entry back. Values are 32-bit numbers of the owner's
// choosing (the login sessions store an index of their own, never a pointer).
// Thread-safe: every operation takes m_cs.
#pragma once

#include <stdint.h>

#include <vector>

#include "foundation/sync/CriticalSection.h"

class CCacheRequests {
 public:
  static constexpr int kGrowth = 18000;

  CCacheRequests();
  CCacheRequests(const CCacheRequests &) = delete;
  CCacheRequests &operator=(const CCacheRequests &) = delete;

  // Sum, with 32-bit wrap-around, of the first min(256, L / 4 + 1) little-endian 32-bit
  // words of the URL's first 1,023 characters zero-padded to 1,024 bytes (L: its length).
  static uint32_t UrlToLong(const char *url);
  void Add(const char *url, uint32_t value);
  // The value of the newest entry with the URL's hash; 0 when none.
  uint32_t CheckUrl(const char *url);
  // No entry in use afterwards; a grown ring goes back to 18,000 entries.
  void Clear();

  int GetCapacity();
  int GetCount();

 private:
  CCriticalSection m_cs;
  std::vector<uint32_t> m_hash KLV_GUARDED_BY(m_cs);
  std::vector<uint32_t> m_value KLV_GUARDED_BY(m_cs);
  std::vector<uint32_t> m_time KLV_GUARDED_BY(m_cs);
  int m_nNewest KLV_GUARDED_BY(m_cs);  // index of the newest entry
  int m_nUsed KLV_GUARDED_BY(m_cs);    // entries in use
};

extern CCacheRequests g_CacheRequests;
