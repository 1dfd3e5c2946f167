/*
 * Move assignment, checked close and release of the owned stdio stream; afterwards the moved-from
 * object, or this one after Close or Release, holds no stream.
 */
#include "foundation/files/CheckedFile.h"

CCheckedFile &CCheckedFile::operator=(CCheckedFile &&other) noexcept {
  if (this != &other) {
    if (m_file) fclose(m_file);
    m_file = other.m_file;
    other.m_file = nullptr;
  }
  return *this;
}

bool CCheckedFile::Close() {
  if (!m_file) return false;
  bool ok = ferror(m_file) == 0;
  if (fclose(m_file) != 0) ok = false;
  m_file = nullptr;
  return ok;
}

FILE *CCheckedFile::Release() {
  FILE *f = m_file;
  m_file = nullptr;
  return f;
}
