// CopyBytes is memcpy by the C library's own routine. Where gcc can bound the length (a
// field's limit, the room left in a buffer), it copies inline with a string instruction
// whose start alone costs more than copying the short texts of a request (tens of
// cycles); the empty asm hides the bound. For the copies of the per-request paths.
#pragma once

#include <string.h>

namespace klv {

inline void CopyBytes(void *dst, const void *src, size_t n) {
  asm("" : "+r"(n));
  memcpy(dst, src, n);
}

}  // namespace klv
