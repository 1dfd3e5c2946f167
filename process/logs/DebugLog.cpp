/*
 * Implements the levelled debug log: the setters and getters take m_cs, and Write holds it while
 * it checks path and level, stamps the local time and appends the label and up to four texts, each
 * passed through Printable.
 */
#include "process/logs/DebugLog.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "foundation/files/CheckedFile.h"
#include "foundation/system/Clock.h"

CDebugLog g_DebugLog;

namespace {

constexpr int kMaxText = 4095;

// The printable part of a text as the log keeps it.
std::string Printable(const char *text, int len) {
  std::string out;
  if (!text) return out;
  // Caps the text at kMaxText characters: a len of 5000 keeps the first 4,095, and a negative len
  // keeps nothing.
  if (len > kMaxText) len = kMaxText;
  for (int i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Tab, CR and LF become tabs so a text stays on one line; the first other unprintable byte,
    // such as a NUL, ends the text.
    if (c == '\t' || c == '\r' || c == '\n')
      out += '\t';
    else if (c >= 0x20 && c <= 0x7e)
      out += static_cast<char>(c);
    else
      break;
  }
  return out;
}

}  // namespace

void CDebugLog::SetPath(const char *path) {
  if (!path) return;
  CScopedLock lock(m_cs);
  m_path = path;
  m_hasPath = true;
}

char *CDebugLog::GetPath() {
  CScopedLock lock(m_cs);
  if (!m_hasPath) return nullptr;
  // The copy includes the terminating NUL and belongs to the caller, apart from m_path, which a
  // later SetPath may replace.
  char *copy = new char[m_path.size() + 1];
  memcpy(copy, m_path.c_str(), m_path.size() + 1);
  return copy;
}

void CDebugLog::SetLevel(int level) {
  CScopedLock lock(m_cs);
  m_level = level;
}

int CDebugLog::GetLevel() {
  CScopedLock lock(m_cs);
  return m_level;
}

void CDebugLog::Write(int level, const char *label, const char *text1, int len1, const char *text2,
                      int len2, const char *text3, int len3, const char *text4, int len4) {
  CScopedLock lock(m_cs);
  if (!m_hasPath || level > m_level) return;
  time_t now = KlvNow();
  tm t;
  memset(&t, 0, sizeof(t));
  localtime_r(&now, &t);
  // The file is opened again for each message; when it cannot be opened, the message is dropped
  // without notice.
  CCheckedFile out(m_path.c_str(), "a+");
  if (!out) return;
  fprintf(out.Get(), "%04d/%02d/%02d:%02d:%02d:%02d %s %s\n", t.tm_year + 1900, t.tm_mon + 1,
          t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, label ? label : "",
          Printable(text1, len1).c_str());
  const char *more[] = {text2, text3, text4};
  int lens[] = {len2, len3, len4};
  // Only the further texts with a positive length get a line of their own; text1 is always
  // written, even when empty.
  for (int i = 0; i < 3; ++i)
    if (more[i] && lens[i] > 0) fprintf(out.Get(), "\t%s\n", Printable(more[i], lens[i]).c_str());
  out.Close();
}
