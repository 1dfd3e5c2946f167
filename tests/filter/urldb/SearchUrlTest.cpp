/*
 * Tests CSearchUrl, a list of URL patterns kept under numeric categories. In each pattern, '#'
 * marks where a carried URL starts, and the pattern text after it ends that URL. Url and Extract
 * normalise text through CURLCoci, then run CheckURL into a caller buffer. The tests cover adding,
 * removing, position walks, file and package loading, consolidation and copying. They also cover
 * the separate expressions sub-list, which holds patterns with an inner '*' and is kept and walked
 * only while its status is on. Snapshot renders everything a list answers as one string, so copies
 * can be compared with their originals.
 */
#include "filter/urldb/SearchUrl.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "filter/urldb/URLCoci.h"
#include "foundation/containers/PtrList.h"
#include "foundation/crp/CRPDecoder.h"
#include "foundation/crp/CRPUpdater.h"
#include "tests/support/CatPackage.h"
#include "tests/support/TempDir.h"

namespace {

// Create's result is not checked, so every pattern and request here is whatever Create reads from
// the text.
CURLCoci Url(const std::string &text) {
  CURLCoci u;
  u.Create(text.c_str());
  return u;
}

// "-" when nothing matched.
std::string Extract(const CSearchUrl &list, const std::string &url, int size = 1024) {
  // The buffer is prefilled with 'X' rather than zeros, so the expected strings only come out if
  // CheckURL writes its own terminator within size bytes.
  std::vector<char> out(static_cast<size_t>(size), 'X');
  // A failed check maps to "-", which stays distinct from "", the answer for a match whose carried
  // URL is empty (the e.host case).
  if (!list.CheckURL(Url(url), out.data(), size)) return "-";
  return out.data();
}

TEST(SearchUrl, ExtractsTheCarriedUrl) {
  CSearchUrl list;
  const char *patterns[] = {"trans.host/t?u=#&", "http://red.host/go/#/", "s.host/*/q=#&",
                            "m.host/a=#;",       "m.host/a=#&",           "e.host/u=#&",
                            "w.host/x*y/z=#&",   "tail.host/r=#"};
  // All patterns share category 2, and more than one of them may share a host; the m.host pair
  // checks that a failing pattern does not stop the search.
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
  // The request is normalised before the check, so the first case matches even though it has a
  // scheme. The "-" cases are: no terminator after the carried text, a request shorter than the
  // pattern, a host with no pattern, and nothing after '='.
  for (const auto &c : cases) EXPECT_EQ(Extract(list, c.url), c.carried) << c.url;
}

// Add reports success for both texts, yet neither is stored: one has no '#', and the other is a
// lone '#'.
TEST(SearchUrl, PatternsWithoutHashAreNeverStored) {
  CSearchUrl list;
  ASSERT_TRUE(list.Add(Url("plain.host/page"), 1));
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
  // The expected output is taken from the normalised text, not from the raw request.
  std::string coci = Url(url).CociText();
  // This guards that the normalised text really is longer than the buffer, so the cut is
  // exercised.
  ASSERT_GT(coci.size(), 1100u);
  // 9 is the length of "t.host/u=". The remaining text is cut to 1023 bytes plus the terminator,
  // which fills the 1024-byte buffer.
  EXPECT_EQ(Extract(list, url, 1024), coci.substr(9, 1023));
  // An 8-byte buffer holds seven carried bytes and the terminator.
  EXPECT_EQ(Extract(list, url, 8), "ppppppp");
}

TEST(SearchUrl, RemoveAndPositions) {
  CSearchUrl list;
  ASSERT_TRUE(list.Add(Url("r.host/q=#&"), 1));
  ASSERT_TRUE(list.Add(Url("r.host/q=#&"), 2));
  ASSERT_TRUE(list.Add(Url("r.host/q=#&"), 2));  // same pattern and category: kept once
  EXPECT_EQ(list.GetCount(), 2);
  // Remove matches both the pattern and the category, so only the category-2 entry goes and the
  // category-1 one keeps extracting.
  list.Remove(Url("r.host/q=#&"), 2);
  EXPECT_EQ(list.GetCount(), 1);
  // -1 means no stored entry has that category.
  EXPECT_EQ(list.GetFirstPosition(2), -1);
  int p = list.GetFirstPosition(1);
  ASSERT_GE(p, 0);
  char out[64];
  list.GetAtPosition(p, out, sizeof out);
  // GetAtPosition gives back the stored pattern text, '#' included.
  EXPECT_STREQ(out, "r.host/q=#&");
  EXPECT_EQ(Extract(list, "r.host/q=x.host&"), "x.host");
}

TEST(SearchUrl, LoadsFilesConsolidatesAndUsesTheHostHash) {
  CTempDir dir;
  std::string text;
  // Each of the 12,000 lines is a pattern for its own host, all loaded under category 3.
  for (int i = 0; i < 12000; i++) text += "h" + std::to_string(i) + ".host/go?to=#&\n";
  CSearchUrl big, extra;
  ASSERT_TRUE(big.AddFile(dir.Write("ptn.txt", text).c_str(), 3, false));
  // FinAdd follows the file load before any look-up; the last host in the file must then be found.
  ASSERT_TRUE(big.FinAdd());
  EXPECT_EQ(Extract(big, "h11999.host/go?to=target.host/x&y"), "target.host/x");
  ASSERT_TRUE(extra.Add(Url("new.host/#/"), 3));
  // Consolidate moves extra's pattern into big and leaves extra empty, so the count grows from
  // 12,000 to 12,001.
  ASSERT_TRUE(big.Consolidate(extra));
  EXPECT_TRUE(extra.IsEmpty());
  EXPECT_EQ(big.GetCount(), 12001);
  EXPECT_EQ(Extract(big, "new.host/a.host/b"), "a.host/b");
  // An early host from the file is still found after the consolidation.
  EXPECT_EQ(Extract(big, "h7.host/go?to=z.host&"), "z.host");
}

TEST(SearchUrl, RandomBytesNeverCrash) {
  // The fixed seed makes every run, and any failure, repeat the same bytes.
  std::mt19937 rng(11);
  auto bytes = [&rng](int maxLen) {
    std::string s;
    int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxLen));
    const char alphabet[] = "ab./*?#&=%";
    for (int i = 0; i < n; i++)
      s += (rng() % 4) ? alphabet[rng() % 10] : static_cast<char>(1 + rng() % 255);
    return s;
  };
  CSearchUrl list;
  // Add's result is not checked; the test asks only that adding, checking and removing never
  // crash.
  for (int i = 0; i < 2000; i++) list.Add(Url(bytes(60)), i % 5);
  for (int i = 0; i < 5000; i++) {
    char out[16];
    list.CheckURL(Url(bytes(200)), out, sizeof out);
    if (i % 7 == 0) list.Remove(Url(bytes(60)), i % 5);
  }
  SUCCEED();
}

// ---- the expressions sub-list ----

// The expressions of one code, in walk order.
std::vector<std::string> Expressions(const CSearchUrl &list, uint16_t code) {
  std::vector<std::string> out;
  char buf[1024];
  // The guard stops a walk after 100 steps, so a walk that never ends fails the comparison instead
  // of hanging the test.
  for (int p = list.GetFirstPositionExpressions(code), guard = 0; p >= 0 && guard < 100;
       p = list.GetNextPositionExpressions(p, code), guard++) {
    list.GetAtPositionExpressions(p, buf, sizeof buf);
    out.push_back(buf);
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(SearchUrlExpressions, OffByDefaultChangesNothing) {
  CSearchUrl list;
  EXPECT_FALSE(list.GetExpressionsStatus());
  ASSERT_TRUE(list.Add(Url("s.host/*/q=#&"), 2));
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_EQ(Extract(list, "s.host/a/b/q=t.host/&x"), "t.host/");
  EXPECT_EQ(list.GetFirstPositionExpressions(2), -1);
  char buf[16] = "X";
  // buf starts as "X", so the empty result shows the call wrote an empty string even though the
  // expressions are off.
  list.GetAtPositionExpressions(0, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
}

TEST(SearchUrlExpressions, AddRemoveAndWalkWhileOn) {
  CSearchUrl list;
  list.SetExpressionsStatus(true);
  EXPECT_TRUE(list.GetExpressionsStatus());
  // The second pattern is stored normalised: scheme gone and host lowercased, as the walk below
  // shows.
  for (const char *p : {"s.host/*/q=#&", "HTTP://W.host/x*y/z=#&", "trans.host/t?u=#&"})
    ASSERT_TRUE(list.Add(Url(p), 2));
  // A leading '*' in the host also counts as an expression.
  ASSERT_TRUE(list.Add(Url("*.r.host/u=#&"), 3));
  // Add still reports success for this text, which has no '#'.
  ASSERT_TRUE(list.Add(Url("x.host/a*b/"), 3));  // no '#': neither a pattern nor an expression
  // Only the pattern without an inner '*' is sorted in; the extraction ignores expressions.
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_EQ(Extract(list, "trans.host/t?u=c.host&"), "c.host");
  EXPECT_EQ(Extract(list, "s.host/a/b/q=t.host/&x"), "-");
  EXPECT_EQ(Expressions(list, 2), (Lines{"s.host/*/q=#&", "w.host/x*y/z=#&"}));
  EXPECT_EQ(Expressions(list, 3), (Lines{"*.r.host/u=#&"}));
  char small[5];
  list.GetAtPositionExpressions(list.GetFirstPositionExpressions(3), small, sizeof small);
  // The 5-byte buffer takes four characters and the terminator.
  EXPECT_STREQ(small, "*.r.");

  list.Remove(Url("s.host/*/q=#&"), 3);  // another category: nothing goes
  EXPECT_EQ(Expressions(list, 2).size(), 2u);
  // Remove normalises its argument, so the scheme prefix still finds the stored expression.
  list.Remove(Url("http://s.host/*/q=#&"), 2);
  EXPECT_EQ(Expressions(list, 2), (Lines{"w.host/x*y/z=#&"}));
  list.Remove(Url("trans.host/t?u=#&"), 2);  // a pattern still leaves the sorted list
  EXPECT_EQ(list.GetCount(), 0);

  // Off again: the walks see nothing and a '*' pattern is sorted in as before.
  list.SetExpressionsStatus(false);
  EXPECT_EQ(list.GetFirstPositionExpressions(2), -1);
  // With the status off again, a '*' pattern goes into the sorted list and extracts once more.
  ASSERT_TRUE(list.Add(Url("s.host/*/q=#&"), 2));
  EXPECT_EQ(Extract(list, "s.host/a/b/q=t.host/&x"), "t.host/");
  list.SetExpressionsStatus(true);
  // Turning the status back on shows that the category-3 expression was kept while the status was
  // off.
  EXPECT_EQ(Expressions(list, 3), (Lines{"*.r.host/u=#&"}));
  // libera empties both the sorted list and the expressions.
  list.libera();
  EXPECT_EQ(list.GetFirstPositionExpressions(3), -1);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(SearchUrlExpressions, ReadersPackageSectionsAndConsolidation) {
  CTempDir dir;
  std::string file =
      dir.Write("ptn.txt", "s.host/*/q=#&\ntrans.host/t?u=#&\n*.r.host/u=#&\nno.host/*/x\n");
  CSearchUrl on, off;
  on.SetExpressionsStatus(true);
  for (CSearchUrl *l : {&on, &off}) {
    ASSERT_TRUE(l->AddFile(file.c_str(), 4, false));
    ASSERT_TRUE(l->FinAdd());
  }
  EXPECT_EQ(on.GetCount(), 1);
  EXPECT_EQ(Expressions(on, 4), (Lines{"s.host/*/q=#&", "*.r.host/u=#&"}));
  EXPECT_EQ(off.GetCount(), 3);

  // The package writer puts the expressions after the patterns while they are on.
  std::string pkg = dir.File("list.crp");
  // The package starts with one section, "keep", which is sections[0] of the dump below.
  ASSERT_TRUE(CatMakePackage(pkg, {{"keep", "k\n"}}));
  {
    CPtrList names;
    std::string a = "onptn.edu", b = "offptn.edu", c = "plainptn.edu";
    // names gets pointers into a, b and c, which stay in scope until up is closed.
    for (std::string *n : {&a, &b, &c}) names.AddTail(&(*n)[0]);
    CRPUpdater up;
    ASSERT_TRUE(up.Open(pkg.c_str(), names));
    // Written with expressions on: the sorted pattern first, then the expressions in walk order,
    // as section 1.
    ASSERT_TRUE(on.WriteToCRPFile(up, false, 4));
    on.SetExpressionsStatus(false);
    // With the status off, the same list writes only its sorted pattern (section 2). The
    // expressions it still holds are left out.
    ASSERT_TRUE(on.WriteToCRPFile(up, false, 4));
    on.SetExpressionsStatus(true);
    // The list loaded with expressions off writes all three lines in its sorted order (section 3).
    ASSERT_TRUE(off.WriteToCRPFile(up, false, 4));
    ASSERT_TRUE(up.Close());
  }
  CatPackageDump d;
  ASSERT_TRUE(CatReadPackage(pkg, d));
  ASSERT_EQ(d.sections.size(), 4u);
  EXPECT_EQ(d.sections[1], (Lines{"trans.host/t?u=#&", "s.host/*/q=#&", "*.r.host/u=#&"}));
  EXPECT_EQ(d.sections[2], (Lines{"trans.host/t?u=#&"}));
  EXPECT_EQ(d.sections[3], (Lines{"*.r.host/u=#&", "s.host/*/q=#&", "trans.host/t?u=#&"}));

  // The section reader sorts them the same way.
  CSearchUrl back;
  back.SetExpressionsStatus(true);
  CRPDecoder dec;
  ASSERT_TRUE(dec.Create(pkg.c_str()));
  ASSERT_TRUE(dec.OpenFile("onptn.edu"));
  // A section read goes through the same split as a file, with FinAdd after it, and yields one
  // pattern and two expressions.
  ASSERT_TRUE(back.AddFromCRPFile(dec, 4));
  ASSERT_TRUE(back.FinAdd());
  EXPECT_EQ(back.GetCount(), 1);
  EXPECT_EQ(Expressions(back, 4), (Lines{"s.host/*/q=#&", "*.r.host/u=#&"}));

  // Consolidation takes the other's patterns, not its expressions, and empties it.
  CSearchUrl target;
  target.SetExpressionsStatus(true);
  // The target gets back's one pattern but not its expressions, and back ends with neither.
  ASSERT_TRUE(target.Consolidate(back));
  EXPECT_EQ(target.GetCount(), 1);
  EXPECT_EQ(target.GetFirstPositionExpressions(4), -1);
  EXPECT_EQ(back.GetCount(), 0);
  EXPECT_EQ(back.GetFirstPositionExpressions(4), -1);
}

// ---- copies ----

// Everything a list tells: its count, flag and walks (patterns and expressions) for the
// codes the fixtures use, and the URLs it carries for a set of requests.
std::string Snapshot(const CSearchUrl &list) {
  std::string s = "count " + std::to_string(list.GetCount()) +
                  (list.GetExpressionsStatus() ? " expressions\n" : "\n");
  // The walks and extraction for codes 0 to 5 cover every category the fixtures below use.
  char out[CSearchUrl::kLineSize];
  for (uint16_t code = 0; code < 6; code++) {
    s += std::to_string(code) + ":";
    for (int p = list.GetFirstPosition(code); p >= 0; p = list.GetNextPosition(p, code)) {
      // This form of GetAtPosition takes no length; out is kLineSize bytes.
      list.GetAtPosition(p, out);
      s += " " + std::to_string(p) + "=" + out;
    }
    for (const std::string &e : Expressions(list, code)) s += " e=" + e;
    s += "\n";
  }
  // The requests hit the hosts of every fixture, plus one host that none of them holds.
  for (const char *url :
       {"trans.host/t?u=other.host/page&lang=en", "red.host/go/other.host/x",
        "s.host/a/b/q=t.host/&x", "m.host/a=b.host&c", "h11999.host/go?to=target.host/x&y",
        "h7.host/go?to=z.host&", "new.host/a.host/b", "r1.host/q=x.host&", "none.host/q=x&"})
    s += std::string(url) + " " + Extract(list, url) + "\n";
  return s;
}

// Patterns of several categories, one removed, '*' patterns sorted in and then, with the
// expressions on, '*' patterns kept apart.
void MakePatterns(CSearchUrl &list) {
  for (const char *p : {"trans.host/t?u=#&", "http://red.host/go/#/", "s.host/*/q=#&",
                        "m.host/a=#;", "m.host/a=#&", "gone.host/q=#&"})
    ASSERT_TRUE(list.Add(Url(p), 2));
  ASSERT_TRUE(list.Add(Url("m.host/a=#&"), 3));
  list.Remove(Url("gone.host/q=#&"), 2);
  list.SetExpressionsStatus(true);
  ASSERT_TRUE(list.Add(Url("*.r.host/u=#&"), 3));
  ASSERT_TRUE(list.Add(Url("w.host/x*y/z=#&"), 4));
}

struct PatternFixture {
  const char *name;
  void (*make)(CSearchUrl &, const CTempDir &);
};

const PatternFixture kPatternFixtures[] = {
    {"empty, expressions on",
     [](CSearchUrl &list, const CTempDir &) { list.SetExpressionsStatus(true); }},
    {"host groups", [](CSearchUrl &list, const CTempDir &) { MakePatterns(list); }},
    {"host hash",
     [](CSearchUrl &list, const CTempDir &dir) {
       std::string text;
       // The count is past kBigIndexThreshold so that this fixture uses the host hash.
       // MakePatterns then adds its host groups on top of that.
       for (int i = 0; i < klv::filter::CSortedUrlPool::kBigIndexThreshold + 2000; i++)
         text += "h" + std::to_string(i) + ".host/go?to=#&\n";
       ASSERT_TRUE(list.AddFile(dir.Write("ptn.txt", text).c_str(), 5, false));
       ASSERT_TRUE(list.FinAdd());
       MakePatterns(list);
     }},
};

// The same changes on any list.
void ChangePatterns(CSearchUrl &list, int round) {
  // The names depend on round, so each round adds new entries instead of duplicates.
  ASSERT_TRUE(list.Add(Url("r" + std::to_string(round) + ".host/q=#&"), 1));
  ASSERT_TRUE(list.Add(Url("*.x" + std::to_string(round) + ".host/u=#&"), 1));
  list.Remove(Url("m.host/a=#;"), 2);
  // This removes an expression where a fixture holds one. In the fixture that is empty with
  // expressions on, it finds nothing.
  list.Remove(Url("*.r.host/u=#&"), 3);
  // FinAdd runs after the changes, as after a file load, so both lists take the same path.
  ASSERT_TRUE(list.FinAdd());
}

TEST(SearchUrlCopy, AnswersWalksAndChangesAsTheOriginal) {
  for (const PatternFixture &f : kPatternFixtures) {
    CTempDir dir;
    CSearchUrl original;
    f.make(original, dir);
    CSearchUrl copy;
    // The copy starts default-constructed, with expressions off; CopyFrom must bring the flag
    // along too.
    ASSERT_TRUE(copy.CopyFrom(original)) << f.name;
    ASSERT_EQ(Snapshot(copy), Snapshot(original)) << f.name;
    for (int round = 0; round < 2; round++) {
      ChangePatterns(copy, round);
      ChangePatterns(original, round);
      ASSERT_EQ(Snapshot(copy), Snapshot(original)) << f.name << " " << round;
    }
  }
}

TEST(SearchUrlCopy, CopyAndOriginalAreIndependent) {
  for (const PatternFixture &f : kPatternFixtures) {
    CTempDir dir;
    CSearchUrl original;
    f.make(original, dir);
    const std::string before = Snapshot(original);
    {
      CSearchUrl copy;
      ASSERT_TRUE(copy.CopyFrom(original)) << f.name;
      ChangePatterns(copy, 0);
      // Changing the copy's status must not reach the original's flag or walks.
      copy.SetExpressionsStatus(false);
      EXPECT_EQ(Snapshot(original), before) << f.name;
      const std::string copied = Snapshot(copy);
      ChangePatterns(original, 1);
      // Emptying the original must leave the copy's patterns, expressions and extraction as they
      // were.
      original.libera();
      EXPECT_EQ(Snapshot(copy), copied) << f.name;
    }
    // The original stays usable after the copy is destroyed. The new round's entries make its
    // snapshot differ from before.
    ChangePatterns(original, 2);
    EXPECT_NE(Snapshot(original), before) << f.name;
  }
}

TEST(SearchUrlCopy, ReplacesEverythingTheListHeld) {
  CSearchUrl rich, other, empty;
  MakePatterns(rich);
  ASSERT_TRUE(other.Add(Url("other.host/q=#&"), 1));
  ASSERT_TRUE(other.CopyFrom(rich));
  EXPECT_EQ(Snapshot(other), Snapshot(rich));
  // Copying a list onto itself succeeds and changes nothing.
  ASSERT_TRUE(other.CopyFrom(other));
  EXPECT_EQ(Snapshot(other), Snapshot(rich));
  ASSERT_TRUE(other.CopyFrom(empty));
  // Copying an empty list clears the patterns, expressions and flag that were held before.
  EXPECT_EQ(Snapshot(other), Snapshot(empty));
}

}  // namespace
