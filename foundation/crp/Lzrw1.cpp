/*
 * Compresses one payload as a 4-byte flag (compressed or stored) followed by groups of up to 16
 * items. Each group is led by a 16-bit little-endian control word whose set bits mark
 * back-references and clear bits mark literals. The compressor stores the input instead whenever
 * its output would exceed n + 4.
 */
#include "foundation/crp/Lzrw1.h"

#include <string.h>

#include <vector>

namespace klv::foundation {

namespace {
constexpr uint8_t kFlagCompressed = 0;
constexpr uint8_t kFlagStored = 1;
constexpr uint32_t kFlagBytes = 4;
constexpr uint32_t kItemMax = 16;
constexpr uint32_t kNone = 0xFFFFFFFFu;

uint32_t Stored(const uint8_t *src, uint32_t n, uint8_t *dst) {
  dst[0] = kFlagStored;
  dst[1] = dst[2] = dst[3] = 0;
  if (n) memcpy(dst + kFlagBytes, src, n);
  return n + kFlagBytes;
}
}  // namespace

uint32_t Lzrw1Compress(const uint8_t *src, uint32_t n, uint8_t *dst) {
  std::vector<uint32_t> hash(4096, kNone);
  dst[0] = kFlagCompressed;
  dst[1] = dst[2] = dst[3] = 0;
  uint32_t d = kFlagBytes;
  uint32_t ctrlPos = d;
  d += 2;
  uint32_t control = 0, bits = 0;
  uint32_t s = 0;
  const uint32_t limit = n + kFlagBytes;  // longer than this: store instead

  for (;;) {
    if (s == n) break;
    if (d > limit) return Stored(src, n, dst);
    bool literal = true;
    // Matching needs more than 16 bytes left, so the hash and length scan stay inside src; the
    // tail goes out as literals.
    if (s + kItemMax < n) {
      uint32_t index =
          ((40543u * ((((uint32_t(src[s]) << 4) ^ src[s + 1]) << 4) ^ src[s + 2])) >> 4) & 0xFFF;
      uint32_t p = hash[index];
      hash[index] = s;
      if (p != kNone) {
        uint32_t offset = s - p;
        if (offset != 0 && offset <= 4095 && src[p] == src[s] && src[p + 1] == src[s + 1] &&
            src[p + 2] == src[s + 2]) {
          uint32_t len = 3;
          while (len < kItemMax && src[p + len] == src[s + len]) ++len;
          // For example, offset 300 and len 5 encode as 0x14, 0x2C.
          dst[d++] = static_cast<uint8_t>(((offset & 0xF00) >> 4) | (len - 1));
          dst[d++] = static_cast<uint8_t>(offset & 0xFF);
          s += len;
          control = (control >> 1) | 0x8000u;
          literal = false;
        }
      }
    }
    if (literal) {
      dst[d++] = src[s++];
      control >>= 1;
    }
    if (++bits == 16) {
      dst[ctrlPos] = static_cast<uint8_t>(control & 0xFF);
      dst[ctrlPos + 1] = static_cast<uint8_t>((control >> 8) & 0xFF);
      ctrlPos = d;
      d += 2;
      control = bits = 0;
    }
  }
  // A partial last group shifts its bits down so its first item sits at bit 0, where the decoder
  // starts.
  control = bits ? (control >> (16 - bits)) : 0;
  dst[ctrlPos] = static_cast<uint8_t>(control & 0xFF);
  dst[ctrlPos + 1] = static_cast<uint8_t>((control >> 8) & 0xFF);
  if (ctrlPos + 2 == d) d -= 2;  // a control word with no items after it is dropped
  if (d > limit) return Stored(src, n, dst);
  return d;
}

int Lzrw1Decompress(const uint8_t *src, uint32_t n, uint8_t *dst, uint32_t cap, uint32_t *outLen) {
  *outLen = 0;
  if (n < kFlagBytes) return kLzrw1Bad;
  if (src[0] == kFlagStored) {
    uint32_t len = n - kFlagBytes;
    if (cap <= len) return kLzrw1NoRoom;
    if (len) memcpy(dst, src + kFlagBytes, len);
    *outLen = len;
    return kLzrw1Ok;
  }
  if (src[0] != kFlagCompressed) return kLzrw1Bad;

  uint32_t s = kFlagBytes, d = 0;
  uint32_t control = 0, bits = 0;
  while (s != n) {
    // This keeps 16 bytes of slack, since one copy item writes up to 16; Encoder::read retries
    // with more room.
    if (cap <= 16 || d >= cap - 16) return kLzrw1NoRoom;
    if (bits == 0) {
      if (n - s < 2) return kLzrw1Bad;
      control = uint32_t(src[s]) | (uint32_t(src[s + 1]) << 8);
      s += 2;
      bits = 16;
      if (s == n) return kLzrw1Bad;  // a control word must be followed by an item
    }
    if (control & 1) {
      if (n - s < 2) return kLzrw1Bad;
      uint32_t offset = (uint32_t(src[s] & 0xF0) << 4) | src[s + 1];
      uint32_t len = 1 + (src[s] & 0x0F);
      s += 2;
      if (offset == 0 || offset > d) return kLzrw1Bad;
      const uint8_t *p = dst + d - offset;
      // The copy is byte by byte, so offset 1 with len 4 repeats the previous byte four times.
      for (uint32_t k = 0; k < len; ++k) dst[d + k] = p[k];  // may overlap forwards
      d += len;
    } else {
      dst[d++] = src[s++];
    }
    control >>= 1;
    --bits;
  }
  if (cap <= 16 || d >= cap - 16) return kLzrw1NoRoom;
  *outLen = d;
  return kLzrw1Ok;
}

}  // namespace klv::foundation
