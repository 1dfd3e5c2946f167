// Provisional ring of recent block answers for the administration web server until the
// decision service's lands: URLQueue::CURL holds one answer text (at most 1,022
// characters) and its time stamp; CURLQueueTimeout is a ring of n + 1 slots whose
// Extract passes over answers older than the maximum age while newer ones remain.
// Replaced (and this file deleted) by the real class. Thread-safe: m_cs guards the ring.
#pragma once

#include <time.h>

#include <vector>

#include "foundation/sync/CriticalSection.h"

namespace URLQueue {

class CURL {
 public:
  CURL() { m_text[0] = 0; }
  explicit CURL(const char *text);
  const char *URL() const { return m_text; }
  bool IsEmpty() const { return m_text[0] == 0; }
  void InitializeAttributes() { m_time = 0; }
  time_t m_time = 0;

 private:
  char m_text[1023];
};

class CURLQueueTimeout {
 public:
  CURLQueueTimeout(int n, long maxAge);
  void Insert(CURL &entry);
  CURL Extract();
  void InitializeAttributes();

 private:
  CCriticalSection m_cs;
  std::vector<CURL> m_slots KLV_GUARDED_BY(m_cs);
  size_t m_head KLV_GUARDED_BY(m_cs) = 0;
  size_t m_tail KLV_GUARDED_BY(m_cs) = 0;
  long m_maxAge KLV_GUARDED_BY(m_cs);
};

}  // namespace URLQueue

// The ring the BM block answers go into (10 entries, 2 s).
extern URLQueue::CURLQueueTimeout g_urlqueuetimeout;
