/*
 * Checks the DES block cipher against frozen known answers and against an independent Python
 * model, and checks CDESCtl, which turns texts into length-prefixed enciphered records in a file
 * or into zero-padded buffers. Block builds a one-off CDES to encipher or decipher one 8-byte
 * block. Hex and Unhex convert between bytes and lowercase hex so the expected answers can be
 * written as text. CDESCtl refuses every encrypt call until SetKey has accepted a valid key.
 */
#include "foundation/crypto/DESCtl.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/crypto/Des.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/TempDir.h"

namespace {

// Each byte becomes two lowercase digits, high nibble first.
std::string Hex(const unsigned char *b, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += d[b[i] >> 4];
    out += d[b[i] & 15];
  }
  return out;
}

std::vector<unsigned char> Unhex(const std::string &h) {
  std::vector<unsigned char> out;
  // Reads two characters at a time and drops a trailing odd one; per strtol, a pair that is not
  // hex reads as 0.
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(strtol(h.substr(i, 2).c_str(), 0, 16));
  return out;
}

std::string Block(const char *key, const std::string &hexIn, bool decrypt = false) {
  CDES des;
  uint32_t k[2];
  // Packs the key's first 8 bytes into two 32-bit words, so key must point to at least 8
  // characters.
  CDES::BytesToWords(reinterpret_cast<const unsigned char *>(key), k);
  if (decrypt)
    des.BuildDecryptionKey(k);
  else
    des.BuildEncryptionKey(k);
  std::vector<unsigned char> in = Unhex(hexIn);
  unsigned char out[8];
  // CodecBytes reads exactly 8 bytes, so hexIn must hold 16 hex digits.
  des.CodecBytes(in.data(), out);
  return Hex(out, 8);
}

}  // namespace

// Known answers of the system's own bit numbering (they differ from FIPS 46 DES; they
// agree with the separate Python model in crp_model.py). Frozen: every enciphered
// settings file depends on them.
TEST(CDES, KnownAnswers) {
  struct Case {
    const char *key, *plain, *cipher;
  } cases[] = {
      {"p29m8301", "0000000000000000", "ed11cdcfad03896e"},
      {"p29m8301", "0123456789abcdef", "cfa3e50eb5ddaf19"},
      {"p29m8301", "7365637265740000", "6f309268779df97b"},
      {"t5wK8d2q", "0000000000000000", "2aab56662f8bb15e"},
      {"t5wK8d2q", "0123456789abcdef", "7a213c321de57675"},
      {"t5wK8d2q", "7365637265740000", "4c986d9ec5fc5cbc"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Block(c.key, c.plain), c.cipher) << c.key << " " << c.plain;
    // Each answer is checked both ways: plain to cipher, and cipher back to plain.
    EXPECT_EQ(Block(c.key, c.cipher, true), c.plain) << c.key << " " << c.cipher;
  }
}

TEST(CDES, AgreesWithTheIndependentModel) {
  KLV_NEED_PROGRAMS("python3");
  std::string model = std::string(KLV_SOURCE_DIR) + "/tests/foundation/crp/crp_model.py";
  std::mt19937 rng(42);
  // All 16 random blocks go to the model in one command, and it must print one hex line per block
  // in order.
  std::string cmd = "python3 " + model + " des Zq9!k2Lx", expect;
  for (int i = 0; i < 16; ++i) {
    unsigned char b[8];
    // The fixed seed keeps the blocks the same from run to run.
    for (auto &x : b) x = static_cast<unsigned char>(rng());
    std::string in = Hex(b, 8);
    cmd += " " + in;
    expect += Block("Zq9!k2Lx", in) + "\n";
  }
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string got;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) got += buf;
  // The model must also exit with status 0, not just print the right lines.
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(got, expect);
}

TEST(CDESCtl, KeyMustBeEightCharacters) {
  CDESCtl des;
  for (const char *bad : {"p29m830", "p29m83011", "", static_cast<const char *>(nullptr)})
    EXPECT_FALSE(des.SetKey(bad)) << (bad ? bad : "null");
  CTempDir dir;
  FILE *f = fopen(dir.File("x").c_str(), "wb");
  // No key has been accepted yet, so both encrypt calls fail.
  EXPECT_FALSE(des.EncryptLine(f, "text"));
  char *out = nullptr;
  int size = 0;
  EXPECT_FALSE(des.EncryptData("abc", 3, out, size));
  fclose(f);
  EXPECT_TRUE(des.SetKey("p29m8301"));
  EXPECT_FALSE(des.SetKey("short"));  // keeps the key it has
  EXPECT_TRUE(des.EncryptData("abc", 3, out, size));
  // The 3 bytes are padded to one 8-byte block.
  EXPECT_EQ(size, 8);
  // EncryptData allocates its output with new[], which the caller releases.
  delete[] out;
}

TEST(CDESCtl, LineRecordsAreFrozen) {
  struct Case {
    const char *text, *record;
  } cases[] = {
      {"", "00000000"},
      {"secret", "08cd970e380313fb5b07bb61"},
      {"12345678", "08000000fb2d78d3e482e4cb"},
      {"123456789", "10000000fb2d78d3e482e4cb0310e32197cbd534"},
  };
  CTempDir dir;
  std::string path = dir.File("lines");
  CDESCtl des;
  ASSERT_TRUE(des.SetKey("p29m8301"));
  FILE *f = fopen(path.c_str(), "wb");
  // All four records go into one file back to back, so the expected bytes are their concatenation.
  // Each record is a 4-byte length followed by that many enciphered bytes, and the two
  // 8-character-prefix texts share their first block, so each block is enciphered on its own.
  for (const auto &c : cases) ASSERT_TRUE(des.EncryptLine(f, c.text));
  fclose(f);
  std::string all = CTempDir::Read(path), expect;
  for (const auto &c : cases) expect += c.record;
  EXPECT_EQ(Hex(reinterpret_cast<const unsigned char *>(all.data()), all.size()), expect);

  f = fopen(path.c_str(), "rb");
  char *text = nullptr;
  for (const auto &c : cases) {
    ASSERT_TRUE(des.DecryptLine(f, text));
    ASSERT_TRUE(text);
    EXPECT_STREQ(text, c.text);
  }
  // Once every record has been read, DecryptLine still succeeds but sets text to null.
  EXPECT_TRUE(des.DecryptLine(f, text));
  EXPECT_EQ(text, nullptr);  // the end of the file
  fclose(f);
}

TEST(CDESCtl, DamagedRecordsAreRefusedWithoutLargeAllocations) {
  CTempDir dir;
  CDESCtl des;
  ASSERT_TRUE(des.SetKey("p29m8301"));
  struct Case {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"cut inside the length", std::string("\x08\x00", 2)},
      {"cut inside the text", std::string("\x10\x00\x00\x00", 4) + std::string(8, 'x')},
      {"length of 4 GiB", std::string("\xf8\xff\xff\xff", 4) + std::string(16, 'x')},
      {"length not a multiple of 8", std::string("\x05\x00\x00\x00", 4) + std::string(8, 'x')},
  };
  for (const auto &c : cases) {
    std::string path = dir.Write("bad", c.bytes);
    FILE *f = fopen(path.c_str(), "rb");
    char *text = nullptr;
    // Each damaged record must fail and leave text null, without allocating the length it claims.
    EXPECT_FALSE(des.DecryptLine(f, text)) << c.what;
    EXPECT_EQ(text, nullptr) << c.what;
    fclose(f);
  }
  // Through a pipe the size is unknown: the read stops at the data actually there.
  FILE *p = popen("printf '\\370\\377\\377\\377abcdefgh'", "r");
  // The pipe gives the same huge length as the file case followed by only 8 bytes, so no file size
  // can bound the read.
  ASSERT_TRUE(p);
  char *text = nullptr;
  EXPECT_FALSE(des.DecryptLine(p, text));
  pclose(p);
}

TEST(CDESCtl, DataRoundTripsAndOtherKeysDiffer) {
  CDESCtl a, b;
  ASSERT_TRUE(a.SetKey("p29m8301"));
  ASSERT_TRUE(b.SetKey("t5wK8d2q"));
  const char text[] = "nine char";  // not a multiple of 8: the last block is padded
  char *enc = nullptr, *dec = nullptr, *other = nullptr;
  int n = 0, m = 0, k = 0;
  ASSERT_TRUE(a.EncryptData(text, 9, enc, n));
  // 9 bytes round up to two blocks, 16 bytes.
  EXPECT_EQ(n, 16);
  ASSERT_TRUE(a.DecryptData(enc, n, dec, m));
  // Deciphering returns the padded length, not the original 9, so the caller has to keep the real
  // length.
  EXPECT_EQ(m, 16);
  EXPECT_EQ(std::string(dec, 9), text);
  EXPECT_EQ(std::string(dec + 9, 7), std::string(7, '\0'));
  ASSERT_TRUE(b.DecryptData(enc, n, other, k));
  // The wrong key still deciphers without error; it just gives different bytes.
  EXPECT_NE(std::string(other, 9), text);
  ASSERT_TRUE(a.EncryptData(text, 0, enc, n));  // the old buffer is freed
  EXPECT_EQ(enc, nullptr);
  EXPECT_EQ(n, 0);
  delete[] dec;
  delete[] other;
}

TEST(CDESCtl, WriteFailureIsReported) {
  FILE *full = fopen("/dev/full", "wb");
  KLV_NEED(full ? "" : "/dev/full");
  // With no buffer, the device's write error shows up at the write inside EncryptLine rather than
  // later at fclose.
  setvbuf(full, nullptr, _IONBF, 0);
  CDESCtl des;
  ASSERT_TRUE(des.SetKey("p29m8301"));
  EXPECT_FALSE(des.EncryptLine(full, "admin settings"));
  fclose(full);
}
