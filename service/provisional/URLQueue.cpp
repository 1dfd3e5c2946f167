/*
 * A fixed ring of CURL answers guarded by m_cs. Insert stamps an entry and writes it at the head,
 * moving the tail forward when the ring is full so the oldest entry is overwritten. Extract reads
 * from the tail.
 */
#include "service/provisional/URLQueue.h"

#include <stdio.h>

#include "foundation/system/Clock.h"

URLQueue::CURLQueueTimeout g_urlqueuetimeout(10, 2);

namespace URLQueue {

CURL::CURL(const char *text) {
  snprintf(m_text, sizeof m_text, "%s", text ? text : "");
}

CURLQueueTimeout::CURLQueueTimeout(int n, long maxAge)
    : m_slots(static_cast<size_t>(n > 0 ? n : 1) + 1), m_maxAge(maxAge) {}

void CURLQueueTimeout::Insert(CURL &entry) {
  CScopedLock lock(m_cs);
  entry.m_time = KlvNow();
  m_slots[m_head] = entry;
  m_head = (m_head + 1) % m_slots.size();
  // With n = 10 there are 11 slots, and the 11th insert makes the head meet the tail, which then
  // advances and drops the oldest entry.
  if (m_head == m_tail) m_tail = (m_tail + 1) % m_slots.size();
}

CURL CURLQueueTimeout::Extract() {
  CScopedLock lock(m_cs);
  time_t now = KlvNow();
  while (m_tail != m_head) {
    CURL entry = m_slots[m_tail];
    m_tail = (m_tail + 1) % m_slots.size();
    bool newerRemain = m_tail != m_head;
    // A stale entry is skipped only while a newer one remains, so the last entry is returned
    // whatever its age. With a maximum age of 2, entries aged 5 and 1 give the second one.
    if (now - entry.m_time > m_maxAge && newerRemain) continue;
    return entry;
  }
  return CURL();
}

void CURLQueueTimeout::InitializeAttributes() {
  CScopedLock lock(m_cs);
  // With 0, any entry stamped in an earlier second is skipped while a newer one remains.
  m_maxAge = 0;
}

}  // namespace URLQueue
