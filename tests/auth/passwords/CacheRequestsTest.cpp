// The URL ring: its hash, newest-first lookups, and growth while all entries are young.
#include "auth/passwords/CacheRequests.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/system/Clock.h"

namespace {

// Each test starts with the clock fixed at one second and resets it afterwards, so an entry's age
// changes only through KlvAdvanceClock.
class CacheRequests : public ::testing::Test {
 protected:
  void SetUp() override { KlvSetClock(1700000000); }
  void TearDown() override { KlvResetClock(); }
};

}  // namespace

// Each word packs four bytes with the first byte lowest, and the sum wraps at 32 bits: "abc" plus
// a zero pad byte gives 0x61 + 0x62·2⁸ + 0x63·2¹⁶ = 0x00636261.
TEST_F(CacheRequests, HashSumsLittleEndianWordsOfTheZeroPaddedUrl) {
  struct Case {
    std::string url;
    uint32_t hash;
  } cases[] = {
      {"", 0},
      {"abc", 0x00636261u},
      {"abcd", 0x64636261u},  // L / 4 + 1 = 2 words, the second all padding
      {"abcdefgh", 0x64636261u + 0x68676665u},
      {std::string(2000, '\x01'), 256u * 0x01010101u - 0x01000000u},  // 1,023 bytes, then a 0
      {std::string(4, '\xff') + "a", 0xFFFFFFFFu + 0x61u},            // wraps around
  };
  // The URL's size is the failure message, because several URLs here are unprintable bytes.
  for (const Case &c : cases)
    EXPECT_EQ(CCacheRequests::UrlToLong(c.url.c_str()), c.hash) << c.url.size();
}

TEST_F(CacheRequests, LookupFindsTheNewestEntryOfAUrl) {
  // An unknown URL looks up as 0, so 0 cannot tell "absent" apart from a stored 0.
  CCacheRequests ring;
  EXPECT_EQ(ring.CheckUrl("http://a/"), 0u);
  ring.Add("http://a/", 1);
  ring.Add("http://b/", 2);
  ring.Add("http://a/", 3);
  EXPECT_EQ(ring.CheckUrl("http://a/"), 3u);
  EXPECT_EQ(ring.CheckUrl("http://b/"), 2u);
  EXPECT_EQ(ring.CheckUrl("http://c/"), 0u);
  ring.Clear();
  EXPECT_EQ(ring.CheckUrl("http://a/"), 0u);
}

// All kGrowth adds happen at one instant, so when the next add finds the ring full, no entry is
// old enough to overwrite.
TEST_F(CacheRequests, AFullRingOfYoungEntriesGrowsAndAClearShrinksIt) {
  CCacheRequests ring;
  for (int i = 0; i < CCacheRequests::kGrowth; ++i)
    ring.Add(("http://h/" + std::to_string(i)).c_str(), static_cast<uint32_t>(i + 1));
  EXPECT_EQ(ring.GetCapacity(), 18000);
  ring.Add("http://new/", 99999);
  EXPECT_EQ(ring.GetCapacity(), 36000);
  EXPECT_EQ(ring.GetCount(), 18001);
  // The oldest entries survived the growth, in order.
  EXPECT_EQ(ring.CheckUrl("http://h/0"), 1u);
  EXPECT_EQ(ring.CheckUrl("http://new/"), 99999u);
  // Clear drops the grown storage and goes back to the starting capacity.
  ring.Clear();
  EXPECT_EQ(ring.GetCapacity(), 18000);
  EXPECT_EQ(ring.GetCount(), 0);
}

TEST_F(CacheRequests, AFullRingWithAnOldEntryOverwritesIt) {
  CCacheRequests ring;
  ring.Add("http://first/", 7);
  // Only the first entry is 300 seconds older than the rest, so it is the one the full ring
  // overwrites.
  KlvAdvanceClock(300);
  for (int i = 1; i < CCacheRequests::kGrowth; ++i)
    ring.Add(("http://h/" + std::to_string(i)).c_str(), 1);
  ring.Add("http://next/", 8);
  EXPECT_EQ(ring.GetCapacity(), 18000);
  EXPECT_EQ(ring.CheckUrl("http://first/"), 0u);
  EXPECT_EQ(ring.CheckUrl("http://next/"), 8u);
  // The next oldest is young: now the ring grows.
  ring.Add("http://more/", 9);
  EXPECT_EQ(ring.GetCapacity(), 36000);
  EXPECT_EQ(ring.CheckUrl("http://next/"), 8u);
  EXPECT_EQ(ring.CheckUrl("http://more/"), 9u);
}
