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
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    memcpy(&w, text + i, 8);
    w |= UpperCaseBits(w) >> 2;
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
