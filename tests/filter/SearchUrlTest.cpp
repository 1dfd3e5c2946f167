/*
 * Tests CSearchUrl, a list of URL patterns, each stored with a category, in which '#' marks where
 * a carried URL starts and the character after '#' ends it. CheckURL copies the carried text into
 * the caller's buffer, cut to its size, or returns false when nothing matches. The tests cover
 * matching with '*', patterns that are not stored, removal and positions, and loading from a file
 * then consolidating. They end with random input that must not crash.
 */
#include "filter/SearchUrl.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "filter/URLCoci.h"
#include "tests/support/TempDir.h"

namespace {

// Patterns and tested URLs both go through CURLCoci's Create, so they are compared in the same
// normalised form.
CURLCoci Url(const std::string &text) {
  CURLCoci u;
  u.Create(text.c_str());
  return u;
}

// "-" when nothing matched.
std::string Extract(const CSearchUrl &list, const std::string &url, int size = 1024) {
  // Prefilled with 'X', so the returned string shows only what CheckURL wrote before its
  // terminating zero.
  std::vector<char> out(static_cast<size_t>(size), 'X');
  // A false return means no pattern matched. The "-" keeps this apart from an empty carried URL,
  // which the e.host case expects.
  if (!list.CheckURL(Url(url), out.data(), size)) return "-";
  return out.data();
}

TEST(SearchUrl, ExtractsTheCarriedUrl) {
  CSearchUrl list;
  // A '*' skips any run of characters, and a pattern that ends at '#' carries the whole rest of
  // the URL, as the tail.host case shows.
  const char *patterns[] = {"trans.host/t?u=#&", "http://red.host/go/#/", "s.host/*/q=#&",
                            "m.host/a=#;",       "m.host/a=#&",           "e.host/u=#&",
                            "w.host/x*y/z=#&",   "tail.host/r=#"};
  for (const char *p : patterns) ASSERT_TRUE(list.Add(Url(p), 2));
  struct Case {
    const char *url, *carried;
  } cases[] = {
      {"http://trans.host/t?u=other.host/page&lang=en", "other.host/page"},
      {"red.host/go/other.host/x", "other.host/x"},
      {"s.host/a/b/q=t.host/&x", "t.host/"},
      {"m.host/a=b.host&c", "b.host"},  // the ';' pattern fails, the next one of the host matches
      {"e.host/u=&x", ""},              // terminator right at the '#'
      {"w.host/xayy/z=c.host&", "c.host"},  // '*' backtracks past the first 'y'
      {"tail.host/r=rest.host/p", "rest.host/p"},
      {"trans.host/t?u=no-terminator", "-"},
      {"trans.host/t", "-"},  // shorter than the pattern
      {"other.host/t?u=x&", "-"},
      {"s.host/a/b/q=", "-"},
  };
  for (const auto &c : cases) EXPECT_EQ(Extract(list, c.url), c.carried) << c.url;
}

TEST(SearchUrl, PatternsWithoutHashAreNeverStored) {
  CSearchUrl list;
  ASSERT_TRUE(list.Add(Url("plain.host/page"), 1));
  // Add returns true for both patterns even though neither is kept, so the list stays empty.
  ASSERT_TRUE(list.Add(Url("#"), 1));
  EXPECT_TRUE(list.IsEmpty());
}

TEST(SearchUrl, OutputIsCutToTheCallersBuffer) {
  CSearchUrl list;
  ASSERT_TRUE(list.Add(Url("t.host/u=#/"), 1));
  // Every part at its limit: the normalised text, and so the carried URL, is longer than
  // the 1,024-byte buffer of the categorisation.
  std::string url = "t.host/u=" + std::string(300, 'p') + "/" + std::string(300, 'o') + "." +
                    std::string(300, 'e') + ";" + std::string(300, 's') + "?" +
                    std::string(300, 'q');
  // The expected text comes from CURLCoci itself. Dropping the 9 bytes of "t.host/u=" leaves the
  // carried part, and 1023 of its bytes plus the terminating zero fill the 1024-byte buffer.
  std::string coci = Url(url).CociText();
  ASSERT_GT(coci.size(), 1100u);
  EXPECT_EQ(Extract(list, url, 1024), coci.substr(9, 1023));
  // With an 8-byte buffer, 7 bytes of the carried URL plus the terminating zero fit.
  EXPECT_EQ(Extract(list, url, 8), "ppppppp");
}

TEST(SearchUrl, RemoveAndPositions) {
  CSearchUrl list;
  ASSERT_TRUE(list.Add(Url("r.host/q=#&"), 1));
  ASSERT_TRUE(list.Add(Url("r.host/q=#&"), 2));
  // Pattern and category 2 repeat here, so the count stays at 2, one entry for each category.
  ASSERT_TRUE(list.Add(Url("r.host/q=#&"), 2));  // same pattern and category: kept once
  EXPECT_EQ(list.GetCount(), 2);
  list.Remove(Url("r.host/q=#&"), 2);
  EXPECT_EQ(list.GetCount(), 1);
  // -1 once no entry of the category remains.
  EXPECT_EQ(list.GetFirstPosition(2), -1);
  int p = list.GetFirstPosition(1);
  ASSERT_GE(p, 0);
  char out[64];
  // The pattern comes back as it was stored, with '#' and the terminator included.
  list.GetAtPosition(p, out, sizeof out);
  EXPECT_STREQ(out, "r.host/q=#&");
  EXPECT_EQ(Extract(list, "r.host/q=x.host&"), "x.host");
}

TEST(SearchUrl, LoadsFilesConsolidatesAndUsesTheHostHash) {
  CTempDir dir;
  std::string text;
  // That gives 12000 lines, each with its own host but the same path and '&' terminator, all
  // loaded as category 3 and finished with FinAdd.
  for (int i = 0; i < 12000; i++) text += "h" + std::to_string(i) + ".host/go?to=#&\n";
  CSearchUrl big, extra;
  ASSERT_TRUE(big.AddFile(dir.Write("ptn.txt", text).c_str(), 3, false));
  ASSERT_TRUE(big.FinAdd());
  EXPECT_EQ(Extract(big, "h11999.host/go?to=target.host/x&y"), "target.host/x");
  ASSERT_TRUE(extra.Add(Url("new.host/#/"), 3));
  // Consolidate moves extra's pattern into big and leaves extra empty. Lookups then work for both
  // the new host and the loaded ones.
  ASSERT_TRUE(big.Consolidate(extra));
  EXPECT_TRUE(extra.IsEmpty());
  EXPECT_EQ(big.GetCount(), 12001);
  EXPECT_EQ(Extract(big, "new.host/a.host/b"), "a.host/b");
  EXPECT_EQ(Extract(big, "h7.host/go?to=z.host&"), "z.host");
}

TEST(SearchUrl, RandomBytesNeverCrash) {
  std::mt19937 rng(11);
  auto bytes = [&rng](int maxLen) {
    std::string s;
    int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxLen));
    const char alphabet[] = "ab./*?#&=%";
    // Lengths run from 1 to maxLen. Three characters in four come from the pattern alphabet, and
    // the rest are any byte from 1 to 255, never zero, so the text is never cut short.
    for (int i = 0; i < n; i++)
      s += (rng() % 4) ? alphabet[rng() % 10] : static_cast<char>(1 + rng() % 255);
    return s;
  };
  CSearchUrl list;
  // Categories cycle from 0 to 4, and Add's result is not checked.
  for (int i = 0; i < 2000; i++) list.Add(Url(bytes(60)), i % 5);
  for (int i = 0; i < 5000; i++) {
    char out[16];
    list.CheckURL(Url(bytes(200)), out, sizeof out);
    // Every seventh round removes a fresh random pattern, so removals are interleaved with
    // lookups.
    if (i % 7 == 0) list.Remove(Url(bytes(60)), i % 5);
  }
  // Reaching this line without a crash is the whole check.
  SUCCEED();
}

}  // namespace
