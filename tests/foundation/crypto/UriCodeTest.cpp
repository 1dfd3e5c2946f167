#include "foundation/crypto/UriCode.h"

#include <gtest/gtest.h>

#include <string>

TEST(UriCode, KnownAnswersAndRoundTrip) {
  // Frozen: settings files and block-page codes depend on them (also given by crp_model.py).
  UriCode p("p29m8301"), t("tanbu784");
  EXPECT_STREQ(p.encode("pässword"), "00916b063b443f41c2");
  EXPECT_STREQ(t.encode("pässword"), "fc623611fe40373e20");
  EXPECT_STREQ(p.decode("00916b063b443f41c2"), "pässword");
  // The stream restarts on every call: the same text twice gives the same result.
  std::string first = p.encode("secret");
  EXPECT_EQ(first, p.encode("secret"));
  EXPECT_STREQ(p.decode("00916B063B443F41C2"), "pässword");  // either case
  // A result may be fed back to the same object.
  EXPECT_STREQ(p.decode(p.encode("round trip")), "round trip");
}

TEST(UriCode, LongTextsGrowTheOutput) {
  UriCode u("p29m8301");
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>('!' + i % 90);
  std::string enc = u.encode(text.c_str());
  EXPECT_EQ(enc.size(), 600u);
  EXPECT_EQ(u.decode(enc.c_str()), text);
}

TEST(UriCode, InputsWithoutAResult) {
  UriCode u("p29m8301");
  struct Case {
    const char *in;
    bool encode;
  } cases[] = {{nullptr, true}, {"", true}, {nullptr, false}, {"", false}, {"abc", false}};
  for (const auto &c : cases) {
    char *r = c.encode ? u.encode(c.in) : u.decode(c.in);
    EXPECT_EQ(r, UriCode::szDummyResult);
    EXPECT_STREQ(r, "");
  }
}

TEST(UriCode, DecodeStopsAtAZeroByteAndReadsBadPairsAsStrtol) {
  UriCode u("k58rd17p");
  std::string enc = u.encode("ab");
  // A pair that deciphers to 0 ends the text: take the stream byte of position 2.
  UriCode z("k58rd17p");
  std::string three = z.encode("abc");
  unsigned v = static_cast<unsigned>(strtol(three.substr(4, 2).c_str(), nullptr, 16));
  char pair[3];
  snprintf(pair, sizeof pair, "%02x", (v - 'c') & 0xFF);  // plain byte 0 at position 2
  EXPECT_STREQ(u.decode((enc + pair + "00").c_str()), "ab");
  // "zz" is no hexadecimal number: it reads as 0 and is deciphered like any byte.
  std::string bad = enc.substr(0, 2) + "zz";
  std::string out = u.decode(bad.c_str());
  EXPECT_EQ(out.substr(0, 1), "a");
}
