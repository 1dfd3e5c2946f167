/*
 * Checks CBase64Ctl, whose Encode and Decode take a NUL-ended text and a reference to a char
 * pointer that receives a new[] array, which the helpers copy into a string and delete[]. The
 * cases cover standard vectors, lenient decoding, null input, and agreement with the base64 tool
 * on random texts.
 */
#include "foundation/text/Base64.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <random>
#include <string>

#include "tests/support/TempDir.h"

namespace {

std::string Encode(const char *text) {
  CBase64Ctl ctl;
  char *out = nullptr;
  EXPECT_TRUE(ctl.Encode(text, out));
  std::string s = out ? out : "<null>";
  delete[] out;
  return s;
}

std::string Decode(const char *text) {
  CBase64Ctl ctl;
  char *out = nullptr;
  EXPECT_TRUE(ctl.Decode(text, out));
  std::string s = out ? out : "<null>";
  delete[] out;
  return s;
}

}  // namespace

TEST(Base64, EncodesStandardVectors) {
  struct Case {
    const char *plain, *encoded;
  } cases[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {"a\0bc", "YQ=="},  // only up to the NUL
      {"\xFF\xFE\xFD", "//79"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Encode(c.plain), c.encoded) << c.plain;
    EXPECT_EQ(Decode(c.encoded), std::string(c.plain).c_str()) << c.encoded;
  }
  // 57 bytes make 19 groups of three and so 76 characters, written as one line with no break.
  std::string line(57, 'x');
  std::string encoded = Encode(line.c_str());
  EXPECT_EQ(encoded.size(), 76u);
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
}

TEST(Base64, DecodingSkipsForeignCharactersAndNeverFails) {
  struct Case {
    const char *encoded, *plain;
  } cases[] = {
      {"YWJj", "abc"}, {"YW Jj", "abc"}, {"YW*Jj", "abc"}, {"YQ", "a"},
      {"YWI", "ab"},   {"Y", "`"},       {"==YQ==", "a"},  {"\xC3\xA9YWJj\x80", "abc"},
      {"", ""},        {"****", ""},
  };
  // A lone trailing character still gives its high bits: Y is 24, and shifted left by two that is
  // 96, the backquote. Padding and characters outside the alphabet are skipped wherever they
  // stand.
  for (const auto &c : cases) EXPECT_EQ(Decode(c.encoded), c.plain) << c.encoded;
}

TEST(Base64, NullInputFailsAndFreesTheOldResult) {
  CBase64Ctl ctl;
  // out holds a live array first; the failing call is expected to release it and leave out null.
  char *out = new char[4];
  EXPECT_FALSE(ctl.Encode(nullptr, out));
  EXPECT_EQ(out, nullptr);
  out = new char[4];
  EXPECT_FALSE(ctl.Decode(nullptr, out));
  EXPECT_EQ(out, nullptr);
  // A result still held by out is replaced, not leaked.
  ASSERT_TRUE(ctl.Encode("abc", out));
  ASSERT_TRUE(ctl.Encode("abcd", out));
  EXPECT_STREQ(out, "YWJjZA==");
  delete[] out;
}

// Random texts without NUL encode exactly as coreutils' base64 -w0, and decode back.
TEST(Base64, MatchesCoreutilsOnRandomTexts) {
  CTempDir dir;
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    std::string text;
    int len = static_cast<int>(rng() % 200);
    // Bytes run from 1 to 255 because Encode stops at a NUL; the fixed seed makes every run use
    // the same texts.
    for (int i = 0; i < len; ++i) text.push_back(static_cast<char>(1 + rng() % 255));
    std::string in = dir.File("in"), out = dir.File("out");
    {
      std::ofstream f(in, std::ios::binary);
      f << text;
    }
    // -w0 turns off line wrapping, matching Encode's single-line output.
    std::string cmd = "base64 -w0 '" + in + "' > '" + out + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::string expected = CTempDir::Read(out);
    EXPECT_EQ(Encode(text.c_str()), expected) << len;
    EXPECT_EQ(Decode(expected.c_str()), text) << len;
  }
}
