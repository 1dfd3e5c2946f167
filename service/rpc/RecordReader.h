// CRecordReader assembles the records of an RPC stream connection from their fragments:
// on the wire each fragment follows a 4-byte mark, its length in big-endian order with
// the high bit set on the last fragment of a record, and a call is one record of any
// number of fragments. Read takes what has arrived on a non-blocking socket, as far as
// the end of the record and never past it, so a slow client holds up no one and the next
// call stays in the socket until this one is served. It owns the bytes of the record,
// at most the cap it was made with (a record past it is refused as soon as a mark says
// so, before its bytes are read).
//
// Not thread-safe: one connection's reader, used by the RPC loop alone.
#pragma once

#include <stddef.h>

#include <memory>

namespace klv::service {

class CRecordReader {
 public:
  enum Result {
    kPartial,   // more bytes must arrive: read again when the socket is readable
    kComplete,  // the record is whole: Data() and Size() until the next Read
    kEnded,     // the stream ended (or failed) before the record did
    kRefused,   // past the cap, or a fragment of no bytes that is not the last
  };

  explicit CRecordReader(size_t maxRecord);
  CRecordReader(const CRecordReader &) = delete;
  CRecordReader &operator=(const CRecordReader &) = delete;

  // Reads from fd until the record is whole or nothing more has arrived; after a complete
  // record it starts the next one. After kEnded or kRefused the connection is done.
  Result Read(int fd);
  const char *Data() const { return m_record.get(); }
  size_t Size() const { return m_size; }
  // Forgets a complete record; its room stays for the next one, as large calls come in
  // numbers.
  void Release();

 private:
  // Room for size bytes in m_record, keeping the bytes received.
  void Reserve(size_t size);

  size_t m_max;
  // The fragments' bytes, then the whole record. Room is not cleared when it is made: the
  // room a mark announces is written only as its bytes arrive.
  std::unique_ptr<char[]> m_record;
  size_t m_room = 0;
  size_t m_size = 0;             // the bytes announced so far: the end of the fragment
  size_t m_received = 0;         // the bytes of m_record read so far
  unsigned char m_mark[4] = {};  // the mark being read
  size_t m_markRead = 0;         // bytes of it read; 4 while its fragment is read
  bool m_last = false;           // the current fragment ends the record
  bool m_complete = false;
};

}  // namespace klv::service
