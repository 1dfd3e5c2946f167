/*
 * Provides three global buffered logs. Write appends to an in-memory string under m_cs and spills
 * it to disk when the next text would pass 65,536 bytes, while Flush spills every time it is
 * called. SaveToDiskLocked chooses the target: m_path when it is set, otherwise a daily file in
 * m_dir.
 */
#include "service/provisional/StopLog.h"

#include <stdio.h>
#include <string.h>

#include "foundation/files/CheckedFile.h"
#include "foundation/system/Clock.h"

CStopLog g_RequestLog;
CStopLog g_ActionLog;
CStopLog g_SSLLog;

namespace {
constexpr size_t kBufferSize = 65536;
}

void CStopLog::SaveToDiskLocked() {
  if (m_buffer.empty()) return;
  std::string target = m_path;
  if (target.empty()) {
    // With neither a path nor a directory nothing is written, yet callers still clear the buffer,
    // so its text is discarded.
    if (m_dir.empty()) return;
    time_t now = KlvNow();
    struct tm tm;
    localtime_r(&now, &tm);
    char name[64];
    // The daily name is "request" followed by the four-digit year, two-digit month and two-digit
    // day, with ".log" after it.
    snprintf(name, sizeof name, "/request%04d%02d%02d.log", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday);
    target = m_dir + name;
  }
  CCheckedFile file(target.c_str(), "a");
  // When the file cannot be opened the buffer is still cleared by the caller.
  if (file) fwrite(m_buffer.data(), 1, m_buffer.size(), file.Get());
}

void CStopLog::Write(const char *text) {
  if (!text) return;
  CScopedLock lock(m_cs);
  // The check runs before the append, so one text larger than the limit still goes in whole after
  // the spill.
  if (m_buffer.size() + strlen(text) + 1 > kBufferSize) {
    SaveToDiskLocked();
    m_buffer.clear();
  }
  m_buffer += text;
}

void CStopLog::Flush() {
  CScopedLock lock(m_cs);
  SaveToDiskLocked();
  m_buffer.clear();
}

void CStopLog::SetDir(const char *dir) {
  if (!dir) return;
  CScopedLock lock(m_cs);
  m_dir = dir;
}

void CStopLog::SetPath(const char *path) {
  CScopedLock lock(m_cs);
  // A null path clears m_path, so the dated files in m_dir are used again.
  m_path = path ? path : "";
}
