// In-place case conversion of the 26 ASCII letters; every other byte, bytes above
// 127 included, is left as it is. Both return their argument.
#pragma once

#include <stddef.h>
#include <stdint.h>

char *strlwr(char *text);
char *strupr(char *text);

// The high bit of each byte of w that is an ASCII upper-case letter, every other bit
// clear: a byte below 0x80 whose low seven bits lie in 'A'..'Z' (no sum carries into the
// next byte). Eight bytes at a time, for the case and decoding tests of every request.
inline uint64_t UpperCaseBits(uint64_t w) {
  const uint64_t kHigh = 0x8080808080808080ull, kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const uint64_t kOnes = 0x0101010101010101ull;
  uint64_t low = w & kLow7;
  uint64_t fromA = low + kOnes * (0x80 - 'A');  // high bit: at least 'A'
  uint64_t pastZ = low + kOnes * (0x7F - 'Z');  // high bit: above 'Z'
  return (fromA ^ pastZ) & ~w & kHigh;
}

// The high bit of each byte of w equal to c, and now and then of a byte just above such a
// byte in w's arithmetic order that equals c ^ 0x01 (the borrow of the match): zero
// exactly when no byte of w is c. Eight bytes at a time, for the scans of every request.
inline uint64_t ByteBits(uint64_t w, unsigned char c) {
  const uint64_t kHigh = 0x8080808080808080ull, kOnes = 0x0101010101010101ull;
  uint64_t x = w ^ (kOnes * c);
  return (x - kOnes) & ~x & kHigh;
}

// Lower-cases the n bytes of text into out as strlwr does (out may be text itself), eight
// bytes at a time without a branch per byte: every request's user and URL key go through.
void LowerInto(char *out, const char *text, size_t n);
// Copies at most max bytes of text, lower-cased as strlwr does, and a NUL into out (which
// holds max + 1 bytes); returns the number of bytes copied.
size_t CopyLower(char *out, const char *text, size_t max);
