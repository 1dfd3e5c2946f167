// CKeyStream is the additive key stream shared by the keyed encoder (crp1.0 blocks)
// and UriCode. It is the one place where the stretching rule and the per-use step are
// defined; every stored package, data file, update reply and UriCode text depends on
// them, so they are frozen: the KeyStream tests in tests/foundation/EncoderTest.cpp and
// the Python model tests/foundation/crp_model.py hold known answers that must never change.
//
// Stretching. A text key of L bytes (L = strlen, at most 128 used) starts a table of
// 128 bytes: t[0..L-1] are the key bytes and every further byte is computed from the
// L bytes just before it:
//
//     acc = kKeyStreamSeed
//     for j = 1..L:  acc = (acc XOR t[i-j]) * kKeyStreamMultiplier        (mod 2^32)
//     t[i] = 1 + ((acc XOR (acc >> 16)) mod 255)                  (never zero)
//
// An empty (or null) key gives L = 0, so every byte is 1 + ((seed ^ seed>>16) mod 255).
//
// Use. The position p starts at 0. Each byte is enciphered as plain - t[p] (mod 256)
// and deciphered as cipher + t[p]; then t[p] = t[p] + kKeyStreamStep (mod 256) and
// p = (p + 1) mod 128. All arithmetic is on uint8_t/uint32_t, so 32-bit and 64-bit
// builds give the same stream.
//
// Not thread-safe; each stream belongs to one encoder.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace klv::foundation {

constexpr uint32_t kKeyStreamSeed = 0x4B6C7631u;        // "Klv1"
constexpr uint32_t kKeyStreamMultiplier = 0x01000193u;  // 16777619
constexpr uint8_t kKeyStreamStep = 0x35;                // 53
constexpr int kKeyStreamTable = 128;

class CKeyStream {
 public:
  CKeyStream() { Stretch(nullptr); }
  explicit CKeyStream(const unsigned char *key) { Stretch(key); }
  ~CKeyStream();

  // Restarts the stream from a key (null = empty key).
  void Stretch(const unsigned char *key);
  // Writing direction: bytes[i] -= next stream byte.
  void Encipher(unsigned char *bytes, size_t n);
  // Reading direction: bytes[i] += next stream byte.
  void Decipher(unsigned char *bytes, size_t n);

  int Position() const { return m_pos; }
  const unsigned char *Table() const { return m_table; }

 private:
  unsigned char m_table[256];  // first kKeyStreamTable bytes used
  int m_pos = 0;
};

}  // namespace klv::foundation
