/*
 * Tests CCacheStrStr, a cache from strings to strings. Its entries expire a TTL after their stamp,
 * keys ignore case, and it can store and load itself as a tab-separated text file. The fixture
 * fixes the clock at kNow, so every stamp is now minus the age given to AddKeyVal and can be
 * checked exactly. Helpers read one value and list every entry through the iteration.
 */
#include "foundation/containers/CacheStrStr.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "foundation/containers/ListStr.h"
#include "foundation/system/Clock.h"
#include "tests/support/TempDir.h"

// A derived cache may be deleted through a CCacheStrStr pointer, so the destructor has to be
// virtual.
static_assert(std::has_virtual_destructor<CCacheStrStr>::value,
              "the alias cache derives from CCacheStrStr");

namespace {

// For example, an age of 10 stores the stamp 1699999990.
const time_t kNow = 1700000000;

class CacheStrStrTest : public ::testing::Test {
 protected:
  void SetUp() override { KlvSetClock(kNow); }
  void TearDown() override { KlvResetClock(); }

  static std::string Value(CCacheStrStr &c, const char *key) {
    // The result counts the terminating null, so an empty value gives 1. An absent or expired key
    // gives 0, and the resize drops the null again.
    int n = c.GetKeyVal(key, nullptr, 0);
    if (n == 0) return "<none>";
    std::string out(static_cast<size_t>(n), '\0');
    c.GetKeyVal(key, &out[0], n);
    out.resize(static_cast<size_t>(n - 1));
    return out;
  }

  // Every entry through the iteration, as "key=value@time".
  static std::vector<std::string> Entries(CCacheStrStr &c) {
    std::vector<std::string> out;
    CCacheStrStr::iterator pos;
    char *key = nullptr;
    stStr *entry = nullptr;
    for (c.GetFirst(pos, key, entry); key; c.GetNext(pos, key, entry))
      out.push_back(std::string(key) + "=" + entry->value + "@" + std::to_string(entry->time));
    // The loop stops when the key is null, and the entry is null by then as well.
    EXPECT_EQ(entry, nullptr);
    return out;
  }
};

}  // namespace

TEST_F(CacheStrStrTest, SetTTLClampsShortValues) {
  struct Case {
    unsigned long in, out;
  } cases[] = {{1, 3600}, {0, 0}, {3599, 3600}, {3600, 3600}, {7200, 7200}};
  CCacheStrStr c;
  EXPECT_EQ(c.GetTTL(), 604800u);
  for (const auto &k : cases) {
    c.SetTTL(k.in);
    EXPECT_EQ(c.GetTTL(), k.out) << k.in;
  }
}

TEST_F(CacheStrStrTest, EntriesExpireAtStampPlusTTL) {
  CCacheStrStr c;
  c.SetTTL(3600);
  ASSERT_TRUE(c.AddKeyVal("fresh", "v", 0));
  // An age of 3600 gives the stamp now - 3600, which expires at exactly now under a TTL of 3600.
  ASSERT_TRUE(c.AddKeyVal("stale", "v", 3600));
  EXPECT_EQ(Value(c, "stale"), "<none>");
  KlvAdvanceClock(3599);
  EXPECT_EQ(Value(c, "fresh"), "v");
  KlvAdvanceClock(1);
  EXPECT_EQ(Value(c, "fresh"), "<none>");
  c.SetTTL(0);
  KlvAdvanceClock(100000000);
  EXPECT_EQ(Value(c, "fresh"), "v");
  EXPECT_EQ(Value(c, "stale"), "v");
}

TEST_F(CacheStrStrTest, KeysIgnoreCaseAndValuesAreCopiedWithinTheBuffer) {
  CCacheStrStr c;
  ASSERT_TRUE(c.AddKeyVal("Bob", "alias1", 0));
  // Keys differing only in case are the same key, so this add replaces the value instead of adding
  // an entry.
  ASSERT_TRUE(c.AddKeyVal("BOB", "alias2", 0));
  EXPECT_EQ(Value(c, "bob"), "alias2");
  EXPECT_EQ(Entries(c).size(), 1u);
  char out[4] = "xyz";
  // The return value is the full size, 7 ("alias2" plus the null). The copy is cut to the 4-byte
  // buffer: three bytes and a terminator.
  EXPECT_EQ(c.GetKeyVal("bOb", out, sizeof(out)), 7);
  EXPECT_STREQ(out, "ali");
  ASSERT_TRUE(c.AddKeyVal("empty", "", 0));
  EXPECT_EQ(c.GetKeyVal("empty", nullptr, 0), 1);
  EXPECT_EQ(c.GetKeyVal("", nullptr, 0), 0);
  EXPECT_EQ(c.GetKeyVal(nullptr, nullptr, 0), 0);
  EXPECT_EQ(c.GetKeyVal("absent", nullptr, 0), 0);
}

TEST_F(CacheStrStrTest, RefusesTextsThatWouldBreakTheFile) {
  CCacheStrStr c;
  // Tab, line feed and carriage return separate fields and lines in the stored file, so texts
  // containing them are refused.
  const char *bad[] = {"a\tb", "a\nb", "a\rb"};
  for (const char *text : bad) {
    EXPECT_FALSE(c.AddKeyVal(text, "v", 0));
    EXPECT_FALSE(c.AddKeyVal("k", text, 0));
  }
  EXPECT_FALSE(c.AddKeyVal(nullptr, "v", 0));
  EXPECT_FALSE(c.AddKeyVal("k", nullptr, 0));
  EXPECT_TRUE(Entries(c).empty());
}

TEST_F(CacheStrStrTest, AnAgeBeyondNowGivesStampZero) {
  CCacheStrStr c;
  // An age greater than now would give a negative stamp, so the stamp becomes 0 and the entry has
  // already expired.
  ASSERT_TRUE(c.AddKeyVal("k", "v", static_cast<unsigned long>(kNow) + 50));
  EXPECT_EQ(Entries(c), std::vector<std::string>{"k=v@0"});
  EXPECT_EQ(Value(c, "k"), "<none>");
  // SetKeyTime finds the key regardless of case and sets the stamp to now, which makes the entry
  // fresh again.
  EXPECT_TRUE(c.SetKeyTime("K", static_cast<unsigned long>(kNow)));
  EXPECT_EQ(Value(c, "k"), "v");
  EXPECT_FALSE(c.SetKeyTime("other", 5));
  EXPECT_FALSE(c.SetKeyTime(nullptr, 5));
}

TEST_F(CacheStrStrTest, StoreAndLoadRoundTripByteForByte) {
  CTempDir tmp;
  std::string longValue(3000, 'x');
  longValue += "end";
  CCacheStrStr c;
  c.SetTTL(3600);
  ASSERT_TRUE(c.AddKeyVal("b", "two", 0));
  ASSERT_TRUE(c.AddKeyVal("A", "one", 10));
  ASSERT_TRUE(c.AddKeyVal("cn=long,dc=x", longValue.c_str(), 0));
  ASSERT_TRUE(c.AddKeyVal("old", "expired", 999999));
  std::string path = tmp.File("cache.dat");
  ASSERT_TRUE(c.Store(path.c_str()));
  std::string first = CTempDir::Read(path);
  // Each line is key, tab, value, tab, stamp. The keys come out ordered without regard to case but
  // keep their original case. "old" gets 1700000000 - 999999 = 1699000001, and this expired entry
  // is still written out.
  EXPECT_EQ(first, "A\tone\t1699999990\nb\ttwo\t1700000000\ncn=long,dc=x\t" + longValue +
                       "\t1700000000\nold\texpired\t1699000001\n");

  CCacheStrStr d;
  ASSERT_TRUE(d.Load(path.c_str()));
  EXPECT_EQ(Entries(d), Entries(c));
  EXPECT_EQ(Value(d, "cn=long,dc=x"), longValue);
  std::string again = tmp.File("again.dat");
  ASSERT_TRUE(d.Store(again.c_str()));
  EXPECT_EQ(CTempDir::Read(again), first);

  EXPECT_FALSE(c.Store(tmp.File("missing/cache.dat").c_str()));
  EXPECT_FALSE(c.Store(nullptr));
}

TEST_F(CacheStrStrTest, LoadReadsLinesLikeTheFileSays) {
  CTempDir tmp;
  CCacheStrStr c;
  ASSERT_TRUE(c.AddKeyVal("keep", "me", 0));
  EXPECT_FALSE(c.Load(tmp.File("absent").c_str()));
  EXPECT_FALSE(c.Load(nullptr));
  EXPECT_EQ(Value(c, "keep"), "me");  // unchanged

  // The second line replaces k's value and ignores the text after the number. The third line's
  // stamp is clamped to 4294967295, -3 becomes 0, and the last line is read without a final line
  // break.
  std::string later =
      tmp.Write("later.dat", "k\tfirst\t5\nK\tsecond\t7 trailing\nz\t\t99999999999\nn\tv\t-3");
  ASSERT_TRUE(c.Load(later.c_str()));
  // A successful Load replaces the previous entries, so "keep" is gone.
  EXPECT_EQ(Entries(c), (std::vector<std::string>{"k=second@7", "n=v@0", "z=@4294967295"}));

  // Line c has no second tab, so the whole load fails and leaves the cache empty.
  std::string bad = tmp.Write("bad.dat", "a\t1\t5\nb\t2\t6\nc\t3 no second tab\nd\t4\t7\n");
  EXPECT_FALSE(c.Load(bad.c_str()));
  EXPECT_TRUE(Entries(c).empty());
}

TEST_F(CacheStrStrTest, ClearByValueAndGetListByValueMatchPrefixes) {
  CCacheStrStr c;
  c.SetTTL(3600);
  ASSERT_TRUE(c.AddKeyVal("u1", "groupA", 0));
  ASSERT_TRUE(c.AddKeyVal("u2", "groupB", 0));
  ASSERT_TRUE(c.AddKeyVal("u3", "GroupA", 0));
  ASSERT_TRUE(c.AddKeyVal("u4", "groupA", 7200));  // expired

  ListStr list;
  // Only the first 5 bytes, "group", are compared and case matters. This excludes "GroupA" and the
  // expired u4, leaving u1 and u2.
  c.GetListByValue("groupX", 5, list);
  ASSERT_EQ(list.GetSize(), 2);
  char key[256];
  ASSERT_TRUE(list.GetAt(0, key));
  EXPECT_STREQ(key, "u1");
  ASSERT_TRUE(list.GetAt(1, key));
  EXPECT_STREQ(key, "u2");

  // This removes u1 and the expired u4, leaving u2 and u3.
  c.ClearByValue("groupA", 6);  // case-sensitive; expired entries go too
  EXPECT_EQ(Entries(c).size(), 2u);
  // A prefix of length 0 matches every entry.
  c.ClearByValue("", 0);
  EXPECT_TRUE(Entries(c).empty());
}
