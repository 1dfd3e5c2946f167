// CDebugLog is the levelled debug log (debug.log in the log directory): a message is
// written when a path is set and its level is not above the log's level. Each Write opens
// the file for appending and closes it again, so the daily rotation may move the file at
// any time. One global, g_DebugLog; start-up and reload set its path and level 0.
//
// Thread-safety: m_cs guards the path and the level and is held while a message is
// written, so the lines of concurrent writers never interleave.
#pragma once

#include <string>

#include "foundation/sync/CriticalSection.h"
#include "foundation/sync/ThreadSafety.h"

class CDebugLog {
 public:
  CDebugLog() = default;
  CDebugLog(const CDebugLog &) = delete;
  CDebugLog &operator=(const CDebugLog &) = delete;

  // Null is ignored.
  void SetPath(const char *path);
  // An array-new copy of the path (the caller deletes it), or null.
  char *GetPath();
  void SetLevel(int level);
  int GetLevel();

  // When a path is set and level <= the log's level: the local time
  // "%04d/%02d/%02d:%02d:%02d:%02d", the label and text1 on one line, then each further
  // text with a length above 0 on a line of its own led by a tab. Each text is taken up
  // to its length and at most 4,095 characters; tab, CR and LF become tabs, printable
  // ASCII passes and any other byte ends the text.
  void Write(int level, const char *label, const char *text1, int len1, const char *text2 = nullptr,
             int len2 = 0, const char *text3 = nullptr, int len3 = 0, const char *text4 = nullptr,
             int len4 = 0);

 private:
  CCriticalSection m_cs;
  std::string m_path KLV_GUARDED_BY(m_cs);
  bool m_hasPath KLV_GUARDED_BY(m_cs) = false;
  int m_level KLV_GUARDED_BY(m_cs) = 0;
};

extern CDebugLog g_DebugLog;
