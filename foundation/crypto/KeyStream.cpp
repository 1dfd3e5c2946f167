/*
 * Implements the stretching and the additive stream that KeyStream.h specifies. Stretch fills the
 * table and resets the position, and Encipher and Decipher then advance that same table and
 * position. A stream that has been used in one direction must therefore be stretched again before
 * it can undo its own output.
 */
#include "foundation/crypto/KeyStream.h"

#include <string.h>

namespace klv::foundation {

CKeyStream::~CKeyStream() {
  // Writing through a volatile pointer stops the compiler from dropping the wipe of key material
  // as a dead store.
  volatile unsigned char *p = m_table;
  for (size_t i = 0; i < sizeof(m_table); ++i) p[i] = 0;
}

void CKeyStream::Stretch(const unsigned char *key) {
  // Clears all 256 bytes, including the unused upper half.
  memset(m_table, 0, sizeof(m_table));
  size_t len = key ? strlen(reinterpret_cast<const char *>(key)) : 0;
  if (len > static_cast<size_t>(kKeyStreamTable)) len = kKeyStreamTable;
  if (len) memcpy(m_table, key, len);
  for (int i = static_cast<int>(len); i < kKeyStreamTable; ++i) {
    uint32_t acc = kKeyStreamSeed;
    for (int j = 1; j <= static_cast<int>(len); ++j) {
      acc = (acc ^ static_cast<uint32_t>(m_table[i - j])) * kKeyStreamMultiplier;
    }
    m_table[i] = static_cast<unsigned char>(1u + ((acc ^ (acc >> 16)) % 255u));
  }
  m_pos = 0;
}

void CKeyStream::Encipher(unsigned char *bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    bytes[i] = static_cast<unsigned char>(bytes[i] - m_table[m_pos]);
    m_table[m_pos] = static_cast<unsigned char>(m_table[m_pos] + kKeyStreamStep);
    m_pos = (m_pos + 1) & (kKeyStreamTable - 1);
  }
}

void CKeyStream::Decipher(unsigned char *bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    bytes[i] = static_cast<unsigned char>(bytes[i] + m_table[m_pos]);
    m_table[m_pos] = static_cast<unsigned char>(m_table[m_pos] + kKeyStreamStep);
    m_pos = (m_pos + 1) & (kKeyStreamTable - 1);
  }
}

}  // namespace klv::foundation
