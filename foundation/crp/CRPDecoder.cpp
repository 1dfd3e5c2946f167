#include "foundation/crp/CRPDecoder.h"

#include <string.h>

#include "foundation/crp/CRPSections.h"
#include "foundation/crp/FileEncoder.h"

CRPDecoder::CRPDecoder() = default;

CRPDecoder::~CRPDecoder() {
  Destroy();
}

void CRPDecoder::FreeIndex() {
  while (!m_index.IsEmpty()) delete[] static_cast<char *>(m_index.RemoveHead());
  m_cursor = nullptr;
}

void CRPDecoder::Destroy() {
  m_reader.reset();
  if (m_file) fclose(m_file);
  m_file = nullptr;
  FreeIndex();
  m_pending.clear();
  m_hasPending = false;
  m_error = 0;
}

bool CRPDecoder::OpenReader() {
  m_reader.reset();
  m_pending.clear();
  m_hasPending = false;
  m_error = 0;
  if (fseek(m_file, 0, SEEK_SET) != 0) return false;
  clearerr(m_file);
  m_reader.reset(new FileEncoder(crp::PackageKey(), m_file, true, true));
  return true;
}

bool CRPDecoder::Peek() {
  if (m_hasPending) return true;
  if (!m_reader || m_error) return false;
  int r = m_reader->nextLine(m_pending);
  if (r < 0) m_error = r;
  if (r != 1) return false;
  m_hasPending = true;
  return true;
}

bool CRPDecoder::Create(const char *path) {
  Destroy();
  if (!path) return false;
  m_file = fopen(path, "rb");
  if (!m_file) return false;
  if (!OpenReader()) {
    Destroy();
    return false;
  }
  // Header line, then index names up to the marker, which stays unread.
  bool ok = Peek();
  m_hasPending = false;
  while (ok) {
    if (!Peek()) {
      ok = false;
      break;
    }
    if (crp::IsMarker(m_pending)) break;
    char *name = new char[m_pending.size() + 1];
    memcpy(name, m_pending.c_str(), m_pending.size() + 1);
    m_index.AddTail(name);
    m_hasPending = false;
  }
  if (!ok) {
    Destroy();
    return false;
  }
  m_cursor = m_index.GetHeadPosition();
  return true;
}

const char *CRPDecoder::OpenFile() {
  if (!m_reader) return nullptr;
  // Skip up to and including the next marker, then its count line.
  for (;;) {
    if (!Peek()) return nullptr;
    bool marker = crp::IsMarker(m_pending);
    m_hasPending = false;
    if (marker) break;
  }
  if (!Peek()) return nullptr;
  m_hasPending = false;
  if (!m_cursor) return nullptr;
  return static_cast<const char *>(m_index.GetNext(m_cursor));
}

bool CRPDecoder::OpenFile(const char *name) {
  if (!m_reader) return false;
  if (!name) name = "";
  for (int guard = m_index.GetCount() + 1; guard > 0; guard--) {
    const char *found = OpenFile();
    if (!found) break;
    if (strcmp(found, name) == 0) return true;
  }
  // Absent: stand at the end so the section reads as empty.
  m_reader.reset();
  m_hasPending = false;
  m_cursor = nullptr;
  return true;
}

int CRPDecoder::GetLineLength() {
  if (!Peek() || crp::IsMarker(m_pending)) return 0;
  return static_cast<int>(m_pending.size());
}

int CRPDecoder::GetLine(char *out, int size) {
  if (out && size > 0) *out = '\0';
  if (!Peek()) return m_error;
  if (crp::IsMarker(m_pending)) return 0;
  int len = static_cast<int>(m_pending.size());
  if (!out || size < len + 1) return 0;
  memcpy(out, m_pending.c_str(), len + 1);
  m_hasPending = false;
  return len;
}

bool CRPDecoder::EndOfFile() {
  if (!m_file || m_index.IsEmpty()) return true;
  return !Peek() || crp::IsMarker(m_pending);
}

bool CRPDecoder::CloseFile() {
  if (!m_file) return false;
  if (!OpenReader()) return false;
  m_cursor = m_index.GetHeadPosition();
  return true;
}
