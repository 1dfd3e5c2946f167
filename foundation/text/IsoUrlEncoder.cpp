/*
 * Writes bytes from 0xA0 up as "%XX" and stops, NUL-terminated, where the next character would
 * leave no room for the NUL.
 */
#include "foundation/text/IsoUrlEncoder.h"

namespace {
const char kHex[] = "0123456789ABCDEF";
}  // namespace

bool EncoderISO8859_1(const unsigned char *in, unsigned char *out, size_t size) {
  if (!out || size == 0) return false;
  size_t j = 0;
  for (; *in; ++in) {
    unsigned char c = *in;
    size_t need = c >= 0xA0 ? 3 : 1;
    // With size 4, an escape at j 0 fits (3 < 4), but one at j 1 does not (4 >= 4).
    if (j + need >= size) {
      out[j] = '\0';
      return false;
    }
    if (need == 3) {
      out[j++] = '%';
      out[j++] = static_cast<unsigned char>(kHex[c >> 4]);
      out[j++] = static_cast<unsigned char>(kHex[c & 15]);
    } else {
      out[j++] = c;
    }
  }
  out[j] = '\0';
  return true;
}

void EncoderISO8859_1(const unsigned char *in, unsigned char *out) {
  size_t len = 0;
  while (in[len]) ++len;
  // 3 * len + 1 covers every byte escaped, so this form never stops short.
  EncoderISO8859_1(in, out, 3 * len + 1);
}
