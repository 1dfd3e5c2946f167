// The ring of recent block answers of the BM protocol: the decision service inserts each
// block answer it builds under BM, and the administration web server hands the oldest
// fresh one to the browser that asks for "/cgi-bin/get_queued_stop_page". The ring does
// not know which browser an answer was meant for: any browser that asks next gets it
// (with the client address and user when block pages carry them), so under BM the block
// pages should not carry them.
//
// A CURLQueueTimeout owns its entries (fixed-size texts, no heap per entry). Thread-safe:
// m_cs is held for each whole Insert and Extract.
#pragma once

#include <time.h>

#include <vector>

#include "foundation/sync/CriticalSection.h"
#include "foundation/sync/ThreadSafety.h"

namespace URLQueue {

// One queued answer: a text of at most 1,022 characters and the time it was queued.
class CURL {
 public:
  CURL();
  // The text cut to 1,022 characters.
  explicit CURL(const char *text);
  CURL(const CURL &other) = default;
  CURL &operator=(const CURL &other) = default;

  const char *URL() const { return m_text; }
  bool IsEmpty() const { return m_text[0] == '\0'; }
  void InitializeAttributes() { m_time = 0; }
  time_t Time() const { return m_time; }
  void Stamp(time_t when) { m_time = when; }

 private:
  time_t m_time = 0;
  char m_text[1023];
};

// A ring of n + 1 slots: empty when head equals tail; Insert never refuses, so n + 1
// inserts without an extraction make the ring read as empty again.
class CURLQueueTimeout {
 public:
  CURLQueueTimeout(int n, long maxAge);
  CURLQueueTimeout(const CURLQueueTimeout &) = delete;
  CURLQueueTimeout &operator=(const CURLQueueTimeout &) = delete;

  // Stamps the entry with the current time and stores it after the newest.
  void Insert(CURL &entry);
  // The oldest entry, passing over (and dropping) entries older than the maximum age
  // while fresher ones remain; an empty entry when the ring is empty.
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

// The ring the decision service queues each block answer in under the BM protocol
// (10 entries, 2 s); the administration server's GetQueuedStopPage empties it.
extern URLQueue::CURLQueueTimeout g_urlqueuetimeout;
