/*
 * Reads a crp package as a stream of decoded lines, with one line of lookahead. Peek fills
 * m_pending, and a caller marks the line as used by clearing m_hasPending. Create uses up the
 * header and the index names and stops with the first marker still pending. After that, each
 * OpenFile() skips past the next marker and its count line. CloseFile rewinds by reopening the
 * reader, and the marker scan then skips the header and index again.
 */
#include "foundation/crp/CRPDecoder.h"

#include <string.h>

#include "foundation/crp/CRPSections.h"
#include "foundation/crp/FileEncoder.h"

namespace crp = klv::foundation::crp;

CRPDecoder::CRPDecoder() = default;

CRPDecoder::~CRPDecoder() {
  Destroy();
}

void CRPDecoder::FreeIndex() {
  m_index.clear();
  m_next = 0;
}

void CRPDecoder::Destroy() {
  m_reader.reset();
  m_file.Close();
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
  // The reader restarts at offset 0, and the file's end and error flags are cleared so that
  // earlier reads do not stop the new reader.
  if (fseek(m_file.Get(), 0, SEEK_SET) != 0) return false;
  clearerr(m_file.Get());
  m_reader.reset(new FileEncoder(crp::PackageKey(), m_file.Get(), true, true));
  return true;
}

bool CRPDecoder::Peek() {
  if (m_hasPending) return true;
  if (!m_reader || m_error) return false;
  int r = m_reader->nextLine(m_pending);
  // A negative result is kept, and Peek returns false from then on until OpenReader clears it. A
  // result of 0 is the end, with no error recorded.
  if (r < 0) m_error = r;
  if (r != 1) return false;
  m_hasPending = true;
  return true;
}

bool CRPDecoder::Create(const char *path) {
  Destroy();
  if (!path) return false;
  m_file = CCheckedFile(path, "rb");
  if (!m_file) return false;
  if (!OpenReader()) {
    Destroy();
    return false;
  }
  // Header line, then index names up to the marker, which stays unread.
  bool ok = Peek();
  // Drops the header line; when Peek failed, ok is false and the loop is skipped.
  m_hasPending = false;
  while (ok) {
    if (!Peek()) {
      ok = false;
      break;
    }
    // The marker stays pending, so the first OpenFile() meets it at once.
    if (crp::IsMarker(m_pending)) break;
    m_index.push_back(m_pending);
    m_hasPending = false;
  }
  if (!ok) {
    Destroy();
    return false;
  }
  m_next = 0;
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
  // The name returned is the next index entry, not a line read from the file, so the n-th marker
  // is paired with the n-th name.
  if (m_next >= m_index.size()) return nullptr;
  return m_index[m_next++].c_str();
}

bool CRPDecoder::OpenFile(const char *name) {
  if (!m_reader) return false;
  if (!name) name = "";
  // The guard limits the scan to the index size plus one sections, so the loop ends even if names
  // keep coming.
  for (size_t guard = m_index.size() + 1; guard > 0; guard--) {
    const char *found = OpenFile();
    if (!found) break;
    if (strcmp(found, name) == 0) return true;
  }
  // Absent: stand at the end so the section reads as empty.
  m_reader.reset();
  m_hasPending = false;
  m_next = m_index.size();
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
  // Example: a 3-character line needs a size of 4 for its terminator. With less, the line stays
  // pending, so the caller can size a buffer from GetLineLength and call again.
  if (!out || size < len + 1) return 0;
  memcpy(out, m_pending.c_str(), len + 1);
  m_hasPending = false;
  return len;
}

bool CRPDecoder::EndOfFile() {
  if (!m_file || m_index.empty()) return true;
  return !Peek() || crp::IsMarker(m_pending);
}

bool CRPDecoder::CloseFile() {
  if (!m_file) return false;
  if (!OpenReader()) return false;
  m_next = 0;
  return true;
}
