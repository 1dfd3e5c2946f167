// LZRW1 compression (Ross Williams' published algorithm), used for the payload of
// crp1.0 blocks. Output layout:
//   4 flag bytes: first byte 0 = compressed, 1 = stored; the other three are written 0
//   and not read.
//   compressed: groups of one 16-bit control word (little-endian; bit 0 describes the
//   first item) and up to 16 items. A 0 bit is a literal byte; a 1 bit is a copy item of
//   two bytes: ((offset >> 8) << 4 | (length - 1)), (offset & 0xFF), with offset 1..4095
//   back from the output position and length 3..16.
//   stored: the data itself, chosen when compressing would make the output longer.
// The decoder runs on network input: it never reads past the payload, never writes
// past its capacity and never copies from before (or at) the output position.
// Stateless functions; safe on any thread.
#pragma once

#include <stdint.h>

namespace klv::foundation {

// Bytes beyond n that Lzrw1Compress may need in dst.
constexpr uint32_t kLzrw1DstExtra = 64;

// Compresses n bytes of src into dst (capacity n + kLzrw1DstExtra) and returns the
// output length, never above n + 4.
uint32_t Lzrw1Compress(const uint8_t *src, uint32_t n, uint8_t *dst);

enum { kLzrw1Ok = 0, kLzrw1NoRoom = 1, kLzrw1Bad = -1 };

// Decompresses n payload bytes into dst of capacity cap. Before every item and after
// the last one more than 16 bytes of room must be left (else kLzrw1NoRoom); a stored
// payload needs cap above n - 4. kLzrw1Bad for a payload that does not decode: shorter
// than the flag, an unknown flag, a cut control word or copy item, or a copy that points
// at or before the start of the output.
int Lzrw1Decompress(const uint8_t *src, uint32_t n, uint8_t *dst, uint32_t cap, uint32_t *outLen);

}  // namespace klv::foundation
