// Provisional CStopLog for the administration web server until the buffered logs land:
// a log file buffered in memory (65,536 bytes), appended to its file when the buffer
// would overflow and on Flush. Replaced (and this file deleted) by the real class.
// Thread-safe: m_cs guards every field.
#pragma once

#include <string>

#include "foundation/sync/CriticalSection.h"

class CStopLog {
 public:
  CStopLog() = default;
  CStopLog(const CStopLog &) = delete;
  CStopLog &operator=(const CStopLog &) = delete;

  void Write(const char *text);
  void Flush();
  void SetDir(const char *dir);
  void SetPath(const char *path);

 private:
  void SaveToDiskLocked() KLV_REQUIRES(m_cs);

  CCriticalSection m_cs;
  std::string m_buffer KLV_GUARDED_BY(m_cs);
  std::string m_dir KLV_GUARDED_BY(m_cs);
  std::string m_path KLV_GUARDED_BY(m_cs);
};

extern CStopLog g_RequestLog;
extern CStopLog g_ActionLog;
extern CStopLog g_SSLLog;
