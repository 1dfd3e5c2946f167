// CBuf is the growable byte buffer in which answers and pages are assembled before
// they are sent. Storage comes from malloc/realloc and grows in blocks (16,384 bytes
// unless SetBlockSize says otherwise), always keeping at least one byte free. The data
// is not NUL-terminated by the buffer: callers that need a text append a NUL. The
// buffer owns its storage until BufReturn hands it to the caller, who frees it with free.
// No lock: a CBuf belongs to one caller at a time.
//
// The text helpers that travel with it (mywrite, ParseEscape, ...) are in TextHelpers.h,
// included here for callers that assemble and send.
#pragma once

#include "foundation/text/TextHelpers.h"

class CBuf {
 public:
  CBuf() = default;
  ~CBuf();
  CBuf(const CBuf &) = delete;
  CBuf &operator=(const CBuf &) = delete;

  // Drops any storage and data, then allocates one block; false (and no storage) on failure.
  bool BufAlloc();
  // Appends n bytes; false when the storage cannot grow, the buffer then unchanged.
  bool BufConcat(const char *bytes, unsigned long n);
  bool BufConcatChar(char c);
  // Appends like BufConcat and remembers (the spy) the offset where the bytes start.
  bool BufConcatAndSetSpy(const char *bytes, unsigned long n);
  // Overwrites n bytes at the spy; false, and nothing written, when they would not lie
  // within the data.
  bool ReplaceInSpy(const char *bytes, unsigned long n);
  // Removes the last n bytes, copying them into out when out is not null; false and
  // nothing changed when the data holds fewer than n bytes. The capacity is kept.
  bool GetLastBytes(char *out, unsigned long n);
  // Hands the storage (free it with free; null when there was none) and the length to
  // the caller; the buffer is left empty without storage. Always true.
  bool BufReturn(char *&data, unsigned long &length);
  // Growth step for later growth; 0 is ignored.
  void SetBlockSize(unsigned long size);
  // Length and spy become 0; the storage stays.
  void SetZero();

  // The data (null while there is no storage) and its length, for callers that read
  // the assembled bytes in place.
  const char *GetBuffer() const { return m_pData; }
  unsigned long GetLength() const { return m_nLength; }
  unsigned long GetCapacity() const { return m_nCapacity; }

 private:
  bool Grow(unsigned long size);

  char *m_pData = nullptr;
  unsigned long m_nCapacity = 0;
  unsigned long m_nLength = 0;
  unsigned long m_nBlockSize = 16384;
  unsigned long m_nSpy = 0;
};
