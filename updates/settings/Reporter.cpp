/*
 * Keeps the reporter address and port behind one lock, reads them from a parameter file and writes
 * them back through an atomic file. Store formats the text under the lock and writes the file only
 * after releasing it.
 */
#include "updates/settings/Reporter.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "foundation/files/AtomicFile.h"
#include "foundation/files/Parser.h"

namespace {

// Copies at most size - 1 characters and a NUL; size must be at least 1, which GetReporterIp
// checks before calling.
void CopyCut(char *out, const char *text, size_t size) {
  size_t n = strnlen(text, size - 1);
  memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

CReporter::CReporter() {
  CScopedLock lock(m_cs);
  SetDefaultValuesLocked();
}

void CReporter::SetDefaultValuesLocked() {
  strcpy(m_szIp, "127.0.0.1");
  m_nPort = 10241;
}

void CReporter::SetDefaultValues() {
  CScopedLock lock(m_cs);
  SetDefaultValuesLocked();
}

bool CReporter::Load(const char *path) {
  CParser parser;
  if (!path || !parser.Create(path)) return false;
  CScopedLock lock(m_cs);
  std::string ip;
  // A missing dir_ip leaves both fields unchanged; a missing port leaves the new address in place.
  if (!parser.GetStringParameter("dir_ip", ip)) return false;
  CopyCut(m_szIp, ip.c_str(), sizeof m_szIp);
  int port;
  if (!parser.GetIntParameter("port", port)) return false;
  m_nPort = port;
  return true;
}

bool CReporter::Store(const char *path) {
  if (!path) return false;
  std::string text;
  {
    CScopedLock lock(m_cs);
    for (const char *p = m_szIp; *p; ++p) {
      unsigned char c = static_cast<unsigned char>(*p);
      // Such a character would break the quoted value when the file is parsed again, so the file
      // is left untouched.
      if (c < ' ' || c == 127 || c == '"' || c == '#') return false;
    }
    char line[400];
    snprintf(line, sizeof line, "dir_ip \"%s\"\nport %d\n", m_szIp, m_nPort);
    text = line;
  }
  CAtomicFile file(path, 0644);
  return file.Stream() && file.Puts(text.c_str()) && file.Commit();
}

void CReporter::GetReporterIp(char *out, int size) {
  if (!out || size <= 0) return;
  CScopedLock lock(m_cs);
  CopyCut(out, m_szIp, static_cast<size_t>(size));
}

void CReporter::SetReporterIp(const char *text) {
  if (!text) return;
  CScopedLock lock(m_cs);
  CopyCut(m_szIp, text, sizeof m_szIp);
}

int CReporter::GetReporterPort() {
  CScopedLock lock(m_cs);
  return m_nPort;
}

void CReporter::SetReporterPort(int port) {
  CScopedLock lock(m_cs);
  m_nPort = port;
}
