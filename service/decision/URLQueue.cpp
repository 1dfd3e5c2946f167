/*
 * Keeps the queued answers in a timed ring under one lock: Insert stamps an entry and writes it at
 * the head slot, and Extract reads from the tail.
 */
#include "service/decision/URLQueue.h"

#include <stdio.h>

#include "foundation/system/Clock.h"

namespace URLQueue {

CURL::CURL() {
  m_text[0] = '\0';
}

CURL::CURL(const char *text) {
  snprintf(m_text, sizeof(m_text), "%.1022s", text ? text : "");
}

CURLQueueTimeout::CURLQueueTimeout(int n, long maxAge)
    : m_slots(static_cast<size_t>(n > 0 ? n : 0) + 1), m_maxAge(maxAge) {}

void CURLQueueTimeout::Insert(CURL &entry) {
  CScopedLock lock(m_cs);
  entry.Stamp(KlvNow());
  m_slots[m_head] = entry;
  m_head = (m_head + 1) % m_slots.size();
}

CURL CURLQueueTimeout::Extract() {
  CScopedLock lock(m_cs);
  if (m_head == m_tail) return CURL();
  time_t now = KlvNow();
  CURL taken;
  // At least one entry is always taken, and the last one left is returned even when it is older
  // than m_maxAge.
  do {
    taken = m_slots[m_tail];
    m_tail = (m_tail + 1) % m_slots.size();
  } while (m_head != m_tail && now - taken.Time() > m_maxAge);
  return taken;
}

void CURLQueueTimeout::InitializeAttributes() {
  CScopedLock lock(m_cs);
  m_maxAge = 0;
}

}  // namespace URLQueue

URLQueue::CURLQueueTimeout g_urlqueuetimeout(10, 2);
