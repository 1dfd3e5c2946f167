#include "foundation/text/StrCase.h"

#include <stdint.h>
#include <string.h>

char *strlwr(char *text) {
  for (char *p = text; *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  return text;
}

char *strupr(char *text) {
  for (char *p = text; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  return text;
}

void LowerInto(char *out, const char *text, size_t n) {
  // An upper-case letter gains 0x20: its high bit moved down to bit 5.
  auto lower = [](uint64_t w) { return w | UpperCaseBits(w) >> 2; };
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      memcpy(&w, text + i, 8);
      w = lower(w);
      memcpy(out + i, &w, 8);
    }
    if (i < n) {
      // The last eight bytes, some of them done already (lower-casing twice changes
      // nothing, in place too).
      uint64_t w;
      memcpy(&w, text + n - 8, 8);
      w = lower(w);
      memcpy(out + n - 8, &w, 8);
    }
    return;
  }
  if (n >= 4) {
    // Two fours, overlapping below eight bytes, both read before either is written.
    uint32_t a, b;
    memcpy(&a, text, 4);
    memcpy(&b, text + n - 4, 4);
    uint64_t w = lower(a | uint64_t{b} << 32);
    a = static_cast<uint32_t>(w);
    b = static_cast<uint32_t>(w >> 32);
    memcpy(out, &a, 4);
    memcpy(out + n - 4, &b, 4);
    return;
  }
  for (size_t i = 0; i < n; i++) {
    unsigned char u = static_cast<unsigned char>(text[i]);
    out[i] = static_cast<char>(u + (static_cast<unsigned char>(u - 'A') < 26 ? 32 : 0));
  }
}

size_t CopyLower(char *out, const char *text, size_t max) {
  size_t n = strnlen(text, max);
  LowerInto(out, text, n);
  out[n] = '\0';
  return n;
}
