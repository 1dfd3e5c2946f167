/*
 * Exercises ListStr records of one or more string fields, loaded either with Add, which reads back
 * in order at once, or with Append and FinAdd, which sorts and drops records whose data is at most
 * one byte. Contents reads every record through GetAt, so whole lists compare as string vectors.
 * The tests cover unsigned byte order, leading-field lookups and insertion points, removal by
 * first field, the 255-byte cut, GetOcupa at L + 2 bytes per record, compaction, value records,
 * SaveFile and copies.
 */
#include "foundation/containers/ListStr.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

// push_back stops at the first NUL, so a record of several fields appears here as its first field;
// 256 bytes fit the longest record of 255 bytes plus the terminator.
std::vector<std::string> Contents(const ListStr &list) {
  std::vector<std::string> out;
  char buf[256];
  for (int i = 0; i < list.GetSize(); ++i) {
    EXPECT_TRUE(list.GetAt(i, buf));
    out.push_back(buf);
  }
  return out;
}

using Names = std::vector<std::string>;

}  // namespace

// FinAdd sorts the appended records, so "alpha" moves to index 0; GetAt refuses index 2, which is
// the size, and -1.
TEST(ListStr, AppendedRecordsAreSortedByFinAdd) {
  ListStr list;
  list.Append(1, "zeta");
  list.Append(1, "alpha");
  list.FinAdd();
  char buf[256];
  ASSERT_TRUE(list.GetAt(0, buf));
  EXPECT_STREQ(buf, "alpha");
  EXPECT_EQ(list.Is(1, "zeta"), 1);
  EXPECT_EQ(list.Is(1, "alpha"), 0);
  EXPECT_EQ(list.Is(1, "beta"), -1);
  EXPECT_FALSE(list.GetAt(2, buf));
  EXPECT_FALSE(list.GetAt(-1, buf));
}

// Bytes compare unsigned: "Zed" precedes "a", the string starting with byte 0xE9 comes last, and a
// string precedes any longer one that it begins.
TEST(ListStr, RecordOrderIsByteOrderWithPrefixFirst) {
  ListStr list;
  for (const char *t : {"b", "ab", "abc", "\xE9t\xE9", "Zed", "ab c", "a"}) list.Add(1, t);
  list.Add(2, "ab", "c");  // data "ab\0c": sorts before "ab c" and after "ab"
  Names expected = {"Zed", "a", "ab", "ab", "ab c", "abc", "b", "\xE9t\xE9"};
  EXPECT_EQ(Contents(list), expected);
  // The two "ab" records: the plain one first, then the two-field one.
  const char *plain[] = {"ab"};
  const char *twoFields[] = {"ab", "c"};
  EXPECT_EQ(list.in_list(2, twoFields), 3);
  // A one-field search for "ab" matches the leading field of both records, so either index may
  // come back.
  int at = list.in_list(1, plain);
  EXPECT_TRUE(at == 2 || at == 3);
  // A record with more fields than another that it extends is found after a sort too.
  list.sort(0, 0);
  EXPECT_EQ(list.in_list(2, twoFields), 3);
  ListStr appended;
  appended.Append(2, "ab", "c");
  appended.Append(1, "ab");
  appended.FinAdd();
  EXPECT_EQ(appended.Is(2, "ab", "c"), 1);
  EXPECT_EQ(appended.Is(1, "ab"), 0);
}

TEST(ListStr, SearchMatchesLeadingFieldsAndGivesInsertionPoints) {
  ListStr list;
  list.Add(3, "user", "group", "x");
  list.Add(1, "bob");
  list.Add(1, "zed");
  // After Add the order is "bob", the three-field "user" record, "zed"; naming one or two of its
  // leading fields finds it at 1.
  EXPECT_EQ(list.Is(1, "user"), 1);
  EXPECT_EQ(list.Is(2, "user", "group"), 1);
  // Fields must match whole: "grou" and "use" are only prefixes.
  EXPECT_EQ(list.Is(2, "user", "grou"), -1);
  EXPECT_EQ(list.Is(1, "use"), -1);
  const char *fields[] = {"carl"};
  EXPECT_EQ(list.in_list(1, fields), -1);
  // in_listn gives where the key would go: "carl" between "bob" and "user" at 1, "zzz" at 3 (the
  // size), "a" at 0.
  EXPECT_EQ(list.in_listn(1, fields), 1);
  const char *last[] = {"zzz"};
  EXPECT_EQ(list.in_listn(1, last), 3);
  const char *first[] = {"a"};
  EXPECT_EQ(list.in_listn(1, first), 0);
  EXPECT_EQ(list.in_list(0, fields), 0);
  EXPECT_EQ(list.in_listn(0, fields), 0);
  // A null field counts as an empty one.
  list.Add(2, "nul", nullptr);
  const char *withNull[] = {"nul", nullptr};
  EXPECT_GE(list.in_list(2, withNull), 0);
  const char *withEmpty[] = {"nul", ""};
  EXPECT_EQ(list.in_list(2, withEmpty), list.in_list(2, withNull));
}

TEST(ListStr, DuplicatesAreKeptAndRemovedTogether) {
  ListStr list;
  list.Add(1, "dup");
  list.Add(1, "other");
  list.Add(1, "dup");
  list.Add(2, "dup", "more");
  EXPECT_EQ(list.GetSize(), 4);
  // Every record whose first field is "dup" goes, the two-field one included.
  list.Remove("dup");
  EXPECT_EQ(Contents(list), (Names{"other"}));
  list.Remove("absent");
  EXPECT_EQ(list.GetSize(), 1);
}

TEST(ListStr, OneCharacterNamesAreDroppedBySortButKeptByAdd) {
  ListStr appended;
  appended.Append(1, "a");
  appended.Append(1, "");
  appended.Append(1, "bc");
  appended.Append(2, "x", "y");
  // FinAdd drops "a" and "" but keeps "x","y", whose data "x", NUL, "y" is three bytes.
  appended.FinAdd();
  EXPECT_EQ(Contents(appended), (Names{"bc", "x"}));
  EXPECT_EQ(appended.Is(1, "a"), -1);

  ListStr added;
  added.Add(1, "a");
  added.Add(1, "");
  added.Add(1, "bc");
  EXPECT_EQ(Contents(added), (Names{"", "a", "bc"}));
  EXPECT_EQ(added.Is(1, "a"), 1);
  // An explicit sort without a minimum keeps them.
  added.sort(0, 0);
  EXPECT_EQ(added.GetSize(), 2);  // only the empty record (L - 1 = -1) goes
  added.sort(0, -1);
  EXPECT_EQ(added.GetSize(), 2);
}

TEST(ListStr, SortUniqueKeepsOneOfEachEqualRecord) {
  ListStr list;
  for (const char *t : {"bb", "aa", "bb", "aa", "cc"}) list.Append(1, t);
  list.Append(2, "aa", "x");
  // The repeated one-field "bb" and "aa" keep one copy each; "aa","x" is a different record, so
  // two "aa" lines remain.
  list.sort(1, 1);
  EXPECT_EQ(Contents(list), (Names{"aa", "aa", "bb", "cc"}));
  EXPECT_EQ(list.Is(2, "aa", "x"), 1);
}

TEST(ListStr, LongFieldsAreCutTo255BytesAndStillFound) {
  struct Case {
    size_t length;
    int ocupa;  // L + 2
  } cases[] = {{200, 202}, {254, 256}, {255, 257}, {400, 257}};
  for (const auto &c : cases) {
    ListStr list;
    std::string text(c.length, 'q');
    list.Append(1, "mm");
    list.Append(1, text.c_str());
    list.FinAdd();  // a record with L above 127 survives the sort
    ASSERT_EQ(list.GetSize(), 2) << c.length;
    // L is capped at 255, so lengths 255 and 400 both give 257; "mm" adds its own 2 + 2 = 4.
    EXPECT_EQ(list.GetOcupa(), 4 + c.ocupa) << c.length;
    // The search key is cut the same way, so the whole text still finds the record.
    EXPECT_EQ(list.Is(1, text.c_str()), 1) << c.length;
    char buf[256];
    ASSERT_TRUE(list.GetAt(1, buf));
    EXPECT_EQ(std::string(buf), text.substr(0, 255)) << c.length;
  }
  // Many fields: the joined text is cut too, and a search with the same fields finds it.
  ListStr list;
  std::string f(100, 'f');
  // Three 100-byte fields, three NUL separators and "tail" make 307 bytes, cut to 255, so GetOcupa
  // is 257.
  list.Add(4, f.c_str(), f.c_str(), f.c_str(), "tail");
  EXPECT_EQ(list.GetOcupa(), 257);
  // The first three fields and their separators fill 303 bytes, so the last field lies wholly
  // beyond the cut and "other" still matches.
  EXPECT_EQ(list.Is(4, f.c_str(), f.c_str(), f.c_str(), "other"), 0);
}

TEST(ListStr, GetAtWithASizeCutsAndNeverOverflows) {
  ListStr list;
  list.Add(1, "abcdef");
  char buf[4] = {'x', 'x', 'x', 'x'};
  // A size of 4 leaves room for three bytes and the terminator.
  ASSERT_TRUE(list.GetAt(0, buf, sizeof buf));
  EXPECT_STREQ(buf, "abc");
  EXPECT_FALSE(list.GetAt(0, buf, 0));
  EXPECT_FALSE(list.GetAt(1, buf, sizeof buf));
}

TEST(ListStr, CompactionAfterManyRemovalsKeepsRecordsAndOrder) {
  ListStr list;
  char name[32];
  // Each six-byte name takes 8 bytes, so 25,000 names take 200,000.
  for (int i = 0; i < 25000; ++i) {
    snprintf(name, sizeof name, "n%05d", i);
    list.Append(1, name);
  }
  list.FinAdd();
  int before = list.GetOcupa();
  EXPECT_EQ(before, 25000 * 8);
  for (int i = 0; i < 20000; ++i) {
    // i * 5 / 4 for i up to 19,999 gives 0, 1, 2, 3, 5, 6, 7, 8, 10 and so on, skipping numbers
    // ending in 4 or 9: 20,000 names go and 5,000 stay.
    snprintf(name, sizeof name, "n%05d", i * 5 / 4);
    list.Remove(name);
  }
  // 20,000 removals: not yet compacted.
  EXPECT_EQ(list.GetOcupa(), before);
  // The 20,001st removal is the first one here to shrink GetOcupa.
  list.Remove("n00004");
  EXPECT_EQ(list.GetSize(), 4999);
  EXPECT_EQ(list.GetOcupa(), 4999 * 8);
  Names got = Contents(list);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  for (const auto &n : got) EXPECT_GE(list.Is(1, n.c_str()), 0) << n;
  list.Add(1, "n99999");
  EXPECT_EQ(list.Is(1, "n99999"), 4999);
}

TEST(ListStr, LiberaEmptiesTheListForReuse) {
  ListStr list;
  list.Append(1, "xx");
  list.libera();
  EXPECT_EQ(list.GetSize(), 0);
  EXPECT_EQ(list.GetOcupa(), 0);
  EXPECT_EQ(list.Is(1, "xx"), -1);
  list.Add(1, "yy");
  EXPECT_EQ(list.Is(1, "yy"), 0);
}

TEST(ListStr, ValueRecordsKeepTheirNumbers) {
  ListStr list;
  list.Add(1, "plain");
  // The sorted order is "admins", the 'g' name, "plain", "sales", so index 4 is past the end.
  list.AddWithValue("sales", 1);
  list.AddWithValue("admins", 2);
  // The name is cut to 255 bytes, hence the 255-byte lookup below.
  list.AddWithValue(std::string(300, 'g').c_str(), 0xFFFFFFFFu);
  uint32_t v = 7;
  ASSERT_EQ(list.Is(1, "admins"), 0);
  ASSERT_TRUE(list.GetValueAt(0, v));
  EXPECT_EQ(v, 2u);
  // A plain record reads as 0 here, yet in a list without value records GetValueAt fails.
  ASSERT_TRUE(list.GetValueAt(list.Is(1, "plain"), v));
  EXPECT_EQ(v, 0u);
  ASSERT_TRUE(list.GetValueAt(list.Is(1, "sales"), v));
  EXPECT_EQ(v, 1u);
  ASSERT_TRUE(list.GetValueAt(list.Is(1, std::string(255, 'g').c_str()), v));
  EXPECT_EQ(v, 0xFFFFFFFFu);
  EXPECT_FALSE(list.GetValueAt(4, v));
  ListStr plain;
  plain.Add(1, "x");
  EXPECT_FALSE(plain.GetValueAt(0, v));
}

TEST(ListStr, SaveFileWritesFieldsSeparatedByBlanks) {
  CTempDir dir;
  ListStr list;
  list.Add(2, "bob", "staff");
  list.Add(2, "ann", "");
  list.Add(1, "carl");
  std::string path = dir.File("list.txt");
  // Each field is followed by a blank and each record by a newline; the empty field of "ann" adds
  // nothing, and a directory that does not exist gives -1.
  EXPECT_EQ(list.SaveFile(path.c_str()), 0);
  EXPECT_EQ(CTempDir::Read(path), "ann \nbob staff \ncarl \n");
  EXPECT_EQ(list.SaveFile(dir.File("missing/list.txt").c_str()), -1);
}

// 100,000 random names loaded with Append and FinAdd come out in the order of
// LC_ALL=C sort (duplicates kept), and Is finds every one.
TEST(ListStr, RandomNamesMatchCLocaleSort) {
  CTempDir dir;
  std::mt19937 rng(12345);
  // Lengths from 2 keep FinAdd from dropping names, and bytes from 1 keep NUL out of the C
  // strings.
  std::uniform_int_distribution<int> len(2, 12), byte(1, 255), small(0, 3);
  Names names;
  ListStr list;
  for (int i = 0; i < 100000; ++i) {
    std::string n;
    int l = len(rng);
    for (int k = 0; k < l; ++k) {
      // Mostly a small alphabet so that shared prefixes and duplicates occur.
      int b = small(rng) ? 'a' + byte(rng) % 4 : byte(rng);
      // A newline would split the name into two lines for sort.
      if (b == '\n') b = 'n';
      n.push_back(static_cast<char>(b));
    }
    names.push_back(n);
    list.Append(1, n.c_str());
  }
  list.FinAdd();
  std::string in = dir.File("in.txt"), out = dir.File("out.txt");
  {
    std::ofstream f(in, std::ios::binary);
    for (const auto &n : names) f << n << '\n';
  }
  // Under the C locale, sort compares unsigned bytes.
  std::string cmd = "LC_ALL=C sort '" + in + "' > '" + out + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  Names sorted;
  {
    std::ifstream f(out, std::ios::binary);
    std::string line;
    while (std::getline(f, line)) sorted.push_back(line);
  }
  ASSERT_EQ(sorted.size(), names.size());
  EXPECT_TRUE(Contents(list) == sorted);
  for (const auto &n : names) {
    int at = list.Is(1, n.c_str());
    ASSERT_GE(at, 0) << n;
    char buf[256];
    ASSERT_TRUE(list.GetAt(at, buf));
    ASSERT_EQ(n, buf);
  }
}

// A copy holds, finds and changes as its original (records sorted or appended and not
// yet sorted, removed ones, value records), owns only the storage in use, and changes alone.
TEST(ListStr, CopiesAnswerAsTheOriginalAndChangeAlone) {
  struct Case {
    const char *name;
    void (*make)(ListStr &);
  } cases[] = {
      {"empty", [](ListStr &) {}},
      {"sorted with removals",
       [](ListStr &l) {
         // 7 and 300 share no factor, so i * 7 % 300 visits 0 to 299 once each, out of order.
         for (int i = 0; i < 300; ++i) l.Add(1, ("name" + std::to_string(i * 7 % 300)).c_str());
         l.Remove("name7");
         l.Remove("name8");
       }},
      {"appended, not sorted",
       [](ListStr &l) {
         for (const char *n : {"zeta", "alpha", "mid", "a"}) l.Append(1, n);
       }},
      {"values",
       [](ListStr &l) {
         l.Add(1, "plain");
         l.AddWithValue("seven", 7);
         l.AddWithValue("three", 3);
       }},
  };
  // Size, GetOcupa, lookups of fixed names and every record with any value fold into one string,
  // so two lists compare in one check.
  auto describe = [](ListStr &l) {
    std::string s = std::to_string(l.GetSize()) + " " + std::to_string(l.GetOcupa()) + ":";
    for (const char *n : {"name0", "name7", "name299", "alpha", "zeta", "a", "seven", "plain"})
      s += " " + std::to_string(l.in_list(1, &n));
    for (int i = 0; i < l.GetSize(); ++i) {
      char buf[256];
      uint32_t value = 0;
      l.GetAt(i, buf);
      s += std::string(" ") + buf + (l.GetValueAt(i, value) ? "=" + std::to_string(value) : "");
    }
    return s;
  };
  for (const Case &c : cases) {
    ListStr original;
    c.make(original);
    ListStr copy(original);
    EXPECT_EQ(describe(copy), describe(original)) << c.name;
    // The same changes go the same way (the first sorts an appended list).
    for (ListStr *l : {&copy, &original}) {
      l->Add(1, "added");
      l->Remove("name0");
      l->FinAdd();
    }
    EXPECT_EQ(describe(copy), describe(original)) << c.name;
    const std::string before = describe(original);
    {
      // A copy changed here must leave the original alone, and later changes to the original must
      // leave the copy alone.
      ListStr other(original);
      other.Add(1, "other");
      other.Remove("added");
      EXPECT_EQ(describe(original), before) << c.name;
      const std::string copied = describe(other);
      original.Remove("zeta");
      original.Add(1, "more");
      EXPECT_EQ(describe(other), copied) << c.name;
    }
    EXPECT_NE(describe(original), before) << c.name;
  }
}
