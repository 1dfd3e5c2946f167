/*
 * Remembers a value per URL hash in three parallel vectors used as a ring, under one lock: Add
 * writes after the newest entry and CheckUrl walks back from it. When the ring is full, Add
 * overwrites the oldest entry unless it is under 300 s old; in that case the vectors first grow by
 * kGrowth.
 */
#include "auth/passwords/CacheRequests.h"

#include <string.h>

#include <algorithm>

#include "foundation/system/Clock.h"

CCacheRequests g_CacheRequests;

namespace {

constexpr uint32_t kYoungSeconds = 300;

}  // namespace

CCacheRequests::CCacheRequests()
    : m_hash(kGrowth), m_value(kGrowth), m_time(kGrowth), m_nNewest(kGrowth - 1), m_nUsed(0) {}

uint32_t CCacheRequests::UrlToLong(const char *url) {
  if (!url) return 0;
  unsigned char buffer[1024] = {};
  size_t length = strlen(url);
  memcpy(buffer, url, std::min<size_t>(length, 1023));
  // Example: "ab" has length 2, so one word is summed, 0x61 | 0x62 << 8 = 25,185, with the zero
  // padding adding nothing.
  size_t words = std::min<size_t>(256, length / 4 + 1);
  uint32_t sum = 0;
  for (size_t i = 0; i < words; ++i) {
    const unsigned char *w = buffer + 4 * i;
    sum += static_cast<uint32_t>(w[0]) | static_cast<uint32_t>(w[1]) << 8 |
           static_cast<uint32_t>(w[2]) << 16 | static_cast<uint32_t>(w[3]) << 24;
  }
  return sum;
}

void CCacheRequests::Add(const char *url, uint32_t value) {
  uint32_t hash = UrlToLong(url);
  uint32_t now = static_cast<uint32_t>(KlvNow());
  CScopedLock lock(m_cs);
  int capacity = static_cast<int>(m_hash.size());
  int slot = (m_nNewest + 1) % capacity;
  if (m_nUsed < capacity) {
    ++m_nUsed;
  } else if (now - m_time[slot] < kYoungSeconds) {
    // Full of young entries: grow, keeping the entries from the oldest to the newest.
    std::vector<uint32_t> hashes, values, times;
    hashes.reserve(capacity + kGrowth);
    values.reserve(capacity + kGrowth);
    times.reserve(capacity + kGrowth);
    // Copying from slot, the oldest entry, puts the old entries at 0 to capacity - 1 in age order,
    // and the new one goes at capacity.
    for (int i = 0; i < capacity; ++i) {
      int from = (slot + i) % capacity;
      hashes.push_back(m_hash[from]);
      values.push_back(m_value[from]);
      times.push_back(m_time[from]);
    }
    hashes.resize(capacity + kGrowth);
    values.resize(capacity + kGrowth);
    times.resize(capacity + kGrowth);
    m_hash.swap(hashes);
    m_value.swap(values);
    m_time.swap(times);
    slot = capacity;
    ++m_nUsed;
  }
  m_hash[slot] = hash;
  m_value[slot] = value;
  m_time[slot] = now;
  m_nNewest = slot;
}

uint32_t CCacheRequests::CheckUrl(const char *url) {
  uint32_t hash = UrlToLong(url);
  CScopedLock lock(m_cs);
  int capacity = static_cast<int>(m_hash.size());
  // Only the m_nUsed newest entries are visited; two URLs whose words sum alike share a value.
  for (int i = 0, at = m_nNewest; i < m_nUsed; ++i, at = (at + capacity - 1) % capacity)
    if (m_hash[at] == hash) return m_value[at];
  return 0;
}

void CCacheRequests::Clear() {
  CScopedLock lock(m_cs);
  if (m_hash.size() > static_cast<size_t>(kGrowth)) {
    std::vector<uint32_t>(kGrowth).swap(m_hash);
    std::vector<uint32_t>(kGrowth).swap(m_value);
    std::vector<uint32_t>(kGrowth).swap(m_time);
  }
  m_nUsed = 0;
  // Next Add writes slot 0.
  m_nNewest = static_cast<int>(m_hash.size()) - 1;
}

int CCacheRequests::GetCapacity() {
  CScopedLock lock(m_cs);
  return static_cast<int>(m_hash.size());
}

int CCacheRequests::GetCount() {
  CScopedLock lock(m_cs);
  return m_nUsed;
}
