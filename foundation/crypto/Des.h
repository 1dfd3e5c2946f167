// CDES is the block cipher of the system's enciphered lines: the FIPS 46 tables and
// round structure with a bit numbering of its own, so its output differs from standard
// DES and no library can stand in for it.
//
// Bit numbering: bytes b0..b7 are read as W0 = LE(b0..b3) and W1 = LE(b4..b7) and form
// V = W0 * 2^32 + W1; bit k has weight 2^k. Every table maps output bit i to input bit
// (entry - 1). The round works on X = low word and Y = high word of the permuted block:
// new X = Y ^ f(X, K), new Y = old X. S-box b reads row = 2*bit5 + bit0 and column =
// bits 1..4 of its six input bits and writes the FIPS value of S(b+1) at bits 4b..4b+3.
// All words are uint32_t, so 32-bit and 64-bit builds encipher alike.
//
// CDES holds one key schedule (16 round keys of 48 bits, each as two words: bits 32..47
// in the first, bits 0..31 in the second), wiped on destruction. No lock; the tables are
// constant, so ciphers on different threads are independent.
#pragma once

#include <stdint.h>

class CDES {
 public:
  CDES();
  ~CDES();
  CDES(const CDES &) = delete;
  CDES &operator=(const CDES &) = delete;

  // key[0] = W0 and key[1] = W1 of the 8 key bytes; round keys in order 1..16.
  void BuildEncryptionKey(const uint32_t *key);
  // The same schedule stored in the order 16..1.
  void BuildDecryptionKey(const uint32_t *key);
  // One block: in[0] = W0, in[1] = W1; out likewise.
  void Codec(const uint32_t *in, uint32_t *out) const;

  // Byte helpers: 8 bytes in, 8 bytes out, with the LE word assembly above.
  void CodecBytes(const unsigned char *in, unsigned char *out) const;
  static void BytesToWords(const unsigned char *b, uint32_t *w);
  static void WordsToBytes(const uint32_t *w, unsigned char *b);

 private:
  void CreateRoundKeys(const uint32_t *key, bool reverse);
  static uint64_t InitialPermutation(uint64_t v);
  static uint64_t FinalPermutation(uint64_t v);
  static uint64_t KeyPermutation(uint64_t key);
  static uint64_t Compress(uint64_t cd);
  static uint64_t Expand(uint32_t x);
  static uint32_t SBox(uint64_t e);
  static uint32_t PBox(uint32_t v);

  uint32_t m_roundKeys[16][2];
};
