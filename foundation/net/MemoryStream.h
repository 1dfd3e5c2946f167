// CMemoryStream is a connection whose peer's bytes are held in memory: reads hand them
// out in pieces of at most a given size, as a socket hands over what arrived, and end
// either as a peer that closes (0) or as one that falls silent (the socket's time-out
// exception). What is written is kept. The fuzz targets run the protocol readers on
// their inputs through it, and tests replay a peer's bytes the same way.
// The stream keeps a pointer to the caller's bytes, which must outlive it. One thread.
#pragma once

#include <stddef.h>

#include <string>

#include "foundation/net/ByteStream.h"

namespace klv::foundation {

class CMemoryStream : public IByteStream {
 public:
  enum class End { kClose, kSilence };

  // piece <= 0: every read takes all it can.
  CMemoryStream(const char *data, size_t size, int piece = 0, End end = End::kClose);
  CMemoryStream(const CMemoryStream &) = delete;
  CMemoryStream &operator=(const CMemoryStream &) = delete;

  int Read(char *buffer, int length, int seconds) override;
  int Write(const char *data, int length, int seconds) override;

  // What was written so far.
  const std::string &Written() const { return m_written; }
  // The bytes not read yet.
  size_t Left() const { return m_size - m_at; }

 private:
  const char *m_data;
  size_t m_size;
  size_t m_at = 0;
  int m_piece;
  End m_end;
  std::string m_written;
};

}  // namespace klv::foundation
