// The byte stream of one connection as the protocol readers and writers see it: a
// CBlockingSocket in the programs; bytes held in memory (CMemoryStream) where a reader
// runs without a peer, as the fuzz targets and some tests run them. Failures are thrown
// as a pointer to a new CBlockingSocketException, which the catcher deletes.
#pragma once

namespace klv::foundation {

class IByteStream {
 public:
  virtual ~IByteStream() = default;
  // Waits at most seconds for data, then takes what arrived, at most length bytes: the
  // count, 0 when the peer closed. Throws on a time-out or a failure.
  virtual int Read(char *buffer, int length, int seconds) = 0;
  // Writes the bytes, waiting at most seconds for room each time: the bytes written,
  // fewer than length when the peer stopped taking them. Throws on a failure.
  virtual int Write(const char *data, int length, int seconds) = 0;
};

}  // namespace klv::foundation
