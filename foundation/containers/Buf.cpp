/*
 * Appends bytes into malloc/realloc storage that grows in whole blocks and always keeps at least
 * one byte free. The spy remembers where a placeholder was appended so ReplaceInSpy can fill it in
 * later. GetLastBytes trims from the end, and BufReturn gives the storage to the caller. BufAlloc
 * resets every field before taking its first block.
 */
#include "foundation/containers/Buf.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

CBuf::~CBuf() {
  free(m_pData);
}

// realloc keeps the old block when it fails, so on false m_pData and m_nCapacity still describe
// valid storage.
bool CBuf::Grow(unsigned long size) {
  char *grown = static_cast<char *>(realloc(m_pData, size));
  if (!grown) return false;
  m_pData = grown;
  m_nCapacity = size;
  return true;
}

bool CBuf::BufAlloc() {
  free(m_pData);
  m_pData = nullptr;
  m_nCapacity = 0;
  m_nLength = 0;
  m_nSpy = 0;
  return Grow(m_nBlockSize);
}

bool CBuf::BufConcat(const char *bytes, unsigned long n) {
  // Grows once fewer than n + 1 bytes are free. Example: block 16,384, length 16,000, n 384: 384
  // >= 384, so blocks = 16,384 / 16,384 + 1 = 2 and the capacity becomes 32,768.
  if (n >= m_nCapacity - m_nLength) {
    // The smallest whole number of blocks that exceeds the new length.
    if (n > ULONG_MAX - m_nLength) return false;
    unsigned long blocks = (n + m_nLength) / m_nBlockSize + 1;
    if (blocks > ULONG_MAX / m_nBlockSize) return false;
    if (!Grow(blocks * m_nBlockSize)) return false;
  }
  // A zero-length append never touches bytes, which may then be null.
  if (n) memcpy(m_pData + m_nLength, bytes, n);
  m_nLength += n;
  return true;
}

bool CBuf::BufConcatChar(char c) {
  // Grows by one block measured from the length, not the capacity, once at most one byte is free.
  if (m_nCapacity - m_nLength <= 1) {
    if (m_nBlockSize > ULONG_MAX - m_nLength) return false;
    if (!Grow(m_nLength + m_nBlockSize)) return false;
  }
  m_pData[m_nLength++] = c;
  return true;
}

bool CBuf::BufConcatAndSetSpy(const char *bytes, unsigned long n) {
  unsigned long at = m_nLength;
  if (!BufConcat(bytes, n)) return false;
  // The spy moves only after a successful append; on failure it keeps its old offset.
  m_nSpy = at;
  return true;
}

bool CBuf::ReplaceInSpy(const char *bytes, unsigned long n) {
  // A placeholder that ends exactly at the end of the data can be filled too.
  if (m_nSpy > m_nLength || n > m_nLength - m_nSpy) return false;
  if (n) memcpy(m_pData + m_nSpy, bytes, n);
  return true;
}

bool CBuf::GetLastBytes(char *out, unsigned long n) {
  if (m_nLength < n) return false;
  if (out && n) memcpy(out, m_pData + m_nLength - n, n);
  m_nLength -= n;
  return true;
}

bool CBuf::BufReturn(char *&data, unsigned long &length) {
  data = m_pData;
  length = m_nLength;
  m_pData = nullptr;
  m_nCapacity = 0;
  m_nLength = 0;
  m_nSpy = 0;
  return true;
}

void CBuf::SetBlockSize(unsigned long size) {
  if (size) m_nBlockSize = size;
}

void CBuf::SetZero() {
  m_nLength = 0;
  m_nSpy = 0;
}
