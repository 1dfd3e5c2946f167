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
  // A byte below 0x80 whose low seven bits lie in 'A'..'Z' gains 0x20 (no sum carries into
  // the next byte).
  const uint64_t kHigh = 0x8080808080808080ull, kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const uint64_t kOnes = 0x0101010101010101ull;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    memcpy(&w, text + i, 8);
    uint64_t low = w & kLow7;
    uint64_t fromA = low + kOnes * (0x80 - 'A');  // high bit: at least 'A'
    uint64_t pastZ = low + kOnes * (0x7F - 'Z');  // high bit: above 'Z'
    uint64_t upper = (fromA ^ pastZ) & ~w & kHigh;
    w |= upper >> 2;
    memcpy(out + i, &w, 8);
  }
  for (; i < n; i++) {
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
