// CopyBytes copies like memcpy, for the short texts of the per-request paths (hosts, path
// segments, users, addresses: mostly 4 to 32 bytes). Up to 32 bytes it copies inline with
// two overlapping loads and stores of the largest size that fits, both loaded before
// either is stored; a longer text goes to the C library's memcpy. Where gcc can bound the
// length (a field's limit, the room left in a buffer), it would otherwise copy inline with
// a string instruction whose start alone costs more than copying such a text (tens of
// cycles); the empty asm hides the bound. The ranges must not overlap, as for memcpy.
#pragma once

#include <stdint.h>
#include <string.h>

namespace klv {

namespace copy_bytes {
// Copies n bytes (size <= n <= 2 * size) as two pieces of size bytes, the first at the
// start and the second at the end, overlapping in the middle when n < 2 * size.
template <size_t size>
inline void TwoPieces(char *dst, const char *src, size_t n) {
  struct Piece {
    unsigned char bytes[size];
  };
  Piece a, b;
  memcpy(&a, src, size);
  memcpy(&b, src + n - size, size);
  memcpy(dst, &a, size);
  memcpy(dst + n - size, &b, size);
}
}  // namespace copy_bytes

inline void CopyBytes(void *dst, const void *src, size_t n) {
  char *d = static_cast<char *>(dst);
  const char *s = static_cast<const char *>(src);
  if (n >= 8) {
    if (n <= 16) return copy_bytes::TwoPieces<8>(d, s, n);
    if (n <= 32) return copy_bytes::TwoPieces<16>(d, s, n);
    asm("" : "+r"(n));
    memcpy(dst, src, n);
    return;
  }
  if (n >= 4) return copy_bytes::TwoPieces<4>(d, s, n);
  if (n == 0) return;
  // 1 to 3 bytes: the first, the middle and the last (some of them the same byte).
  char first = s[0], middle = s[n / 2], last = s[n - 1];
  d[0] = first;
  d[n / 2] = middle;
  d[n - 1] = last;
}

}  // namespace klv
