/*
 * Checks EncoderISO8859_1, which writes each byte from 0xA0 up as a percent sign and two
 * upper-case hex digits and copies every other byte as it is; the sized form stays within its
 * limit and reports whether everything fitted.
 */
#include "foundation/text/IsoUrlEncoder.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {
const unsigned char *U(const char *s) {
  return reinterpret_cast<const unsigned char *>(s);
}
std::string S(const unsigned char *s) {
  return reinterpret_cast<const char *>(s);
}
}  // namespace

TEST(IsoUrlEncoder, EscapesOnlyBytesFromA0) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"", ""},
      {"\xE9", "%E9"},
      {"\xA0", "%A0"},
      {"\xFF", "%FF"},
      {"\x80\x9F", "\x80\x9F"},
      {"% &|ab", "% &|ab"},
      {"Cat\xE9gorie|\xC1rea", "Cat%E9gorie|%C1rea"},
  };
  for (const auto &c : cases) {
    unsigned char out[64];
    EncoderISO8859_1(U(c.in), out);
    EXPECT_EQ(S(out), c.out) << c.in;
  }
}

TEST(IsoUrlEncoder, SizedFormNeverOverflows) {
  struct Case {
    size_t size;
    bool ok;
    const char *out;
  } cases[] = {
      {10, true, "a%E9b"}, {6, true, "a%E9b"}, {5, false, "a%E9"}, {4, false, "a"}, {1, false, ""},
  };
  for (const auto &c : cases) {
    unsigned char out[16];
    memset(out, 'X', sizeof out);
    // The literal is split so that b is not read into the hex escape. "a%E9b" needs six bytes with
    // its terminator; at size 4 the escape and terminator cannot follow "a"; out[size] shows
    // nothing was written at the limit.
    EXPECT_EQ(EncoderISO8859_1(U("a\xE9"
                                 "b"),
                               out, c.size),
              c.ok)
        << c.size;
    EXPECT_EQ(S(out), c.out) << c.size;
    EXPECT_EQ(out[c.size], 'X') << c.size;
  }
}
