/*
 * Implements the cipher described in the header. Codec takes the two words through the initial
 * permutation, then 16 rounds of expansion, round-key XOR, S-boxes and P-box, then the inverse
 * permutation. CreateRoundKeys builds one schedule from the key, and BuildDecryptionKey stores the
 * same keys in reverse order, so the same Codec deciphers.
 */
#include "foundation/crypto/Des.h"

#include <stddef.h>

namespace {

// FIPS 46 tables, every entry reduced by one (0-based input bits).
const uint8_t iIniPerm[64] = {57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                              61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
                              56, 48, 40, 32, 24, 16, 8,  0, 58, 50, 42, 34, 26, 18, 10, 2,
                              60, 52, 44, 36, 28, 20, 12, 4, 62, 54, 46, 38, 30, 22, 14, 6};
// Produces the 56-bit C/D pair from the 64 key bits.
const uint8_t iKeyPerm[56] = {56, 48, 40, 32, 24, 16, 8,  0,  57, 49, 41, 33, 25, 17,
                              9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43, 35,
                              62, 54, 46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21,
                              13, 5,  60, 52, 44, 36, 28, 20, 12, 4,  27, 19, 11, 3};
// Picks the 48 round-key bits from the 56-bit D:C value, with C in bits 0..27 and D in bits
// 28..55.
const uint8_t iComPerm[48] = {13, 16, 10, 23, 0,  4,  2,  27, 14, 5,  20, 9,  22, 18, 11, 3,
                              25, 7,  15, 6,  26, 19, 12, 1,  40, 51, 30, 36, 46, 54, 29, 39,
                              50, 44, 32, 47, 43, 48, 38, 55, 33, 52, 45, 41, 49, 35, 28, 31};
// Spreads the 32-bit X over 48 bits; every entry is in 0..31, so some input bits appear twice.
const uint8_t iExpPerm[48] = {31, 0,  1,  2,  3,  4,  3,  4,  5,  6,  7,  8,  7,  8,  9,  10,
                              11, 12, 11, 12, 13, 14, 15, 16, 15, 16, 17, 18, 19, 20, 19, 20,
                              21, 22, 23, 24, 23, 24, 25, 26, 27, 28, 27, 28, 29, 30, 31, 0};
const uint8_t iPBoxPerm[32] = {15, 6, 19, 20, 28, 11, 27, 16, 0,  14, 22, 25, 4,  17, 30, 9,
                               1,  7, 23, 13, 31, 26, 2,  8,  18, 12, 29, 5,  21, 10, 3,  24};
// The 16 left-shift counts of the key schedule (counts, not table entries).
const uint8_t iRoundRotate[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box holds its 4 rows of 16 back to back, read at row * 16 + column.
const uint8_t SBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Output bit i <- input bit table[i].
template <size_t N>
uint64_t Permute(uint64_t in, const uint8_t (&table)[N]) {
  // For example, table {3, 0} with in = 0b1000 gives out bit 0 = 1 and out bit 1 = 0, so out = 1.
  uint64_t out = 0;
  for (size_t i = 0; i < N; ++i) out |= ((in >> table[i]) & 1u) << i;
  return out;
}

// Rotates toward bit 0 inside 28 bits: with v = 1 and s = 1, bit 0 moves to bit 27, giving
// 0x08000000. s is 1 or 2, so neither shift reaches 32.
uint32_t Rotate28(uint32_t v, unsigned s) {
  v &= 0x0FFFFFFFu;
  return ((v >> s) | (v << (28 - s))) & 0x0FFFFFFFu;
}

}  // namespace

CDES::CDES() {
  for (auto &k : m_roundKeys) k[0] = k[1] = 0;
}

CDES::~CDES() {
  // Clears all 32 words, 16 round keys of 2 words each, through a volatile pointer so the stores
  // are kept.
  volatile uint32_t *p = &m_roundKeys[0][0];
  for (int i = 0; i < 32; ++i) p[i] = 0;
}

// Little-endian assembly: bytes 01 02 03 04 give 0x04030201.
void CDES::BytesToWords(const unsigned char *b, uint32_t *w) {
  w[0] = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
  w[1] = uint32_t(b[4]) | (uint32_t(b[5]) << 8) | (uint32_t(b[6]) << 16) | (uint32_t(b[7]) << 24);
}

void CDES::WordsToBytes(const uint32_t *w, unsigned char *b) {
  for (int i = 0; i < 4; ++i) {
    b[i] = static_cast<unsigned char>((w[0] >> (8 * i)) & 0xFF);
    b[4 + i] = static_cast<unsigned char>((w[1] >> (8 * i)) & 0xFF);
  }
}

uint64_t CDES::InitialPermutation(uint64_t v) {
  return Permute(v, iIniPerm);
}

// Sends bit i to position iIniPerm[i], the reverse of Permute, so
// FinalPermutation(InitialPermutation(v)) == v.
uint64_t CDES::FinalPermutation(uint64_t u) {
  uint64_t out = 0;
  for (int i = 0; i < 64; ++i) out |= ((u >> i) & 1u) << iIniPerm[i];
  return out;
}

uint64_t CDES::KeyPermutation(uint64_t key) {
  return Permute(key, iKeyPerm);
}

uint64_t CDES::Compress(uint64_t cd) {
  return Permute(cd, iComPerm);
}

uint64_t CDES::Expand(uint32_t x) {
  return Permute(uint64_t(x), iExpPerm);
}

// For example, six bits g = 0b100001 give row 2*1+1 = 3 and column 0, which is entry 48 of box b.
uint32_t CDES::SBox(uint64_t e) {
  uint32_t out = 0;
  for (int b = 0; b < 8; ++b) {
    unsigned g = static_cast<unsigned>((e >> (6 * b)) & 0x3F);
    unsigned row = 2 * ((g >> 5) & 1) + (g & 1);
    unsigned col = (g >> 1) & 0x0F;
    out |= uint32_t(SBoxes[b][row * 16 + col]) << (4 * b);
  }
  return out;
}

uint32_t CDES::PBox(uint32_t v) {
  return static_cast<uint32_t>(Permute(uint64_t(v), iPBoxPerm));
}

// key[0] forms the high word, as V = W0 * 2^32 + W1. The shifts are cumulative and add up to 28,
// so C and D are back where they started after round 16.
void CDES::CreateRoundKeys(const uint32_t *key, bool reverse) {
  uint64_t k = KeyPermutation((uint64_t(key[0]) << 32) | key[1]);
  uint32_t c = static_cast<uint32_t>(k & 0x0FFFFFFFu);
  uint32_t d = static_cast<uint32_t>((k >> 28) & 0x0FFFFFFFu);
  for (int r = 0; r < 16; ++r) {
    c = Rotate28(c, iRoundRotate[r]);
    d = Rotate28(d, iRoundRotate[r]);
    uint64_t rk = Compress((uint64_t(d) << 28) | c);
    // Decryption stores round r at slot 15 - r, so Codec applies the same keys last to first.
    int slot = reverse ? 15 - r : r;
    // Each 48-bit round key is split into bits 32..47 and bits 0..31, the layout Codec rebuilds.
    m_roundKeys[slot][0] = static_cast<uint32_t>((rk >> 32) & 0xFFFFu);
    m_roundKeys[slot][1] = static_cast<uint32_t>(rk & 0xFFFFFFFFu);
  }
}

void CDES::BuildEncryptionKey(const uint32_t *key) {
  CreateRoundKeys(key, false);
}

void CDES::BuildDecryptionKey(const uint32_t *key) {
  CreateRoundKeys(key, true);
}

void CDES::Codec(const uint32_t *in, uint32_t *out) const {
  uint64_t v = InitialPermutation((uint64_t(in[0]) << 32) | in[1]);
  uint32_t x = static_cast<uint32_t>(v & 0xFFFFFFFFu);
  uint32_t y = static_cast<uint32_t>(v >> 32);
  for (int r = 0; r < 16; ++r) {
    uint64_t k = (uint64_t(m_roundKeys[r][0]) << 32) | m_roundKeys[r][1];
    uint32_t f = PBox(SBox(Expand(x) ^ k));
    uint32_t nx = y ^ f;
    y = x;
    x = nx;
  }
  // Putting x high and y low swaps the halves back after the last round, which is what lets the
  // reversed schedule invert the cipher.
  uint64_t res = FinalPermutation((uint64_t(x) << 32) | y);
  out[0] = static_cast<uint32_t>(res >> 32);
  out[1] = static_cast<uint32_t>(res & 0xFFFFFFFFu);
}

void CDES::CodecBytes(const unsigned char *in, unsigned char *out) const {
  uint32_t w[2], o[2];
  BytesToWords(in, w);
  Codec(w, o);
  WordsToBytes(o, out);
}
