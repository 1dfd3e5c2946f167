/*
 * Scans the bytes upward, then each byte's bits from the least significant, giving byte * 8 + bit,
 * or -1.
 */
#include "filter/categories/Mask.h"

int CMask::First() const {
  for (int i = 0; i < 16; i++) {
    if (!m_bytes[i]) continue;
    for (int b = 0; b < 8; b++)
      if (m_bytes[i] & (1u << b)) return i * 8 + b;
  }
  return -1;
}
