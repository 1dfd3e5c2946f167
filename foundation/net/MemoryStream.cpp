/*
 * Serves the held bytes in order from m_at, each read capped by the caller's length and by the
 * piece size, and appends every write to m_written; the seconds argument is ignored. With null
 * data the size is taken as 0, so the first read already ends.
 */
#include "foundation/net/MemoryStream.h"

#include <string.h>

#include "foundation/net/BlockingSocket.h"

namespace klv::foundation {

CMemoryStream::CMemoryStream(const char *data, size_t size, int piece, End end)
    : m_data(data), m_size(data ? size : 0), m_piece(piece), m_end(end) {}

int CMemoryStream::Read(char *buffer, int length, int) {
  if (m_at == m_size) {
    // The message a socket throws when its wait for data ends without any.
    if (m_end == End::kSilence)
      throw new CBlockingSocketException("Unable to select socket when reading data.");
    return 0;
  }
  if (length <= 0) return 0;
  size_t n = m_size - m_at;
  if (n > static_cast<size_t>(length)) n = static_cast<size_t>(length);
  // With 10 bytes left, length 8 and piece 3, the read returns 3, since the smallest of the three
  // caps wins.
  if (m_piece > 0 && n > static_cast<size_t>(m_piece)) n = static_cast<size_t>(m_piece);
  memcpy(buffer, m_data + m_at, n);
  m_at += n;
  return static_cast<int>(n);
}

int CMemoryStream::Write(const char *data, int length, int) {
  if (length <= 0) return 0;
  m_written.append(data, static_cast<size_t>(length));
  return length;
}

}  // namespace klv::foundation
