/*
 * Memory source and sink for Encoder: readBuffer() hands out the caller's bytes in order through
 * m_consumed, and writeBuffer() appends encoded bytes to m_out.
 */
#include "foundation/crp/StringEncoder.h"

#include <string.h>

StringEncoder::StringEncoder(const unsigned char *key, char *data, unsigned int n, bool reader,
                             bool blocks)
    : Encoder(key, reader, blocks) {
  if (!m_reader) return;
  m_in = data;
  m_inSize = data ? n : 0;
  // Null or empty input marks end of input at once, so read() is never called on nothing.
  if (m_inSize == 0) {
    m_eoi = true;
    return;
  }
  read();
}

StringEncoder::StringEncoder(const unsigned char *key) : Encoder(key, false, true) {}

StringEncoder::~StringEncoder() {}

unsigned int StringEncoder::readBuffer(unsigned char *buffer, unsigned int n) {
  if (m_error) return 0;
  unsigned int left = m_inSize - m_consumed;
  unsigned int take = n < left ? n : left;
  if (take) memcpy(buffer, m_in + m_consumed, take);
  m_consumed += take;
  // End of input is set when a request reaches the bytes left: with 10 left, a request for 10
  // returns 10 and sets m_eoi.
  if (n >= left) m_eoi = true;
  return take;
}

unsigned int StringEncoder::writeBuffer(const unsigned char *bytes, unsigned int n) {
  if (m_error) return 0;
  // Reserves nStringIncrement bytes of slack so that small writes do not reallocate each time.
  if (m_out.capacity() - m_out.size() < static_cast<size_t>(n) + 1)
    m_out.reserve(m_out.size() + n + nStringIncrement);
  m_out.insert(m_out.end(), bytes, bytes + n);
  return n;
}
