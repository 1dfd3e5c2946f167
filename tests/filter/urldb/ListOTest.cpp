/*
 * Checks the URL list CListO and its trimmed form CListSmall: how source lines become entry texts,
 * exact and wildcard look-ups, yes/not contradictions, parent-domain retries, file reading and
 * writing, position walks, consolidation and copies. Lists are filled either by Load (one AddFile
 * per code, then FinAdd) or by Add and Add_1, and queried through Ask, which flattens the five
 * result masks into comma-separated text. Oracle re-implements the matching by trying every entry,
 * and OracleRun compares it with the real list over generated entries and URLs. The copy tests
 * build fixture lists, compare Snapshot text of copy and original, then apply ChangeList to both.
 */
#include "filter/urldb/ListO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "filter/categories/Mask.h"
#include "filter/urldb/ListSmall.h"
#include "filter/urldb/URLCoci.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/TempDir.h"

namespace {

// A list code is a category number, ORed with this bit for not-list entries; hits on such entries
// come back in the no mask.
const uint16_t kNot = CListO::kNotBit;

CURLCoci Url(const std::string &text) {
  CURLCoci u;
  u.Create(text.c_str());
  return u;
}

// The value a request's parts give for "[http://]host[/path][?query]": made by
// CreateFromParts when it takes the parts (made is then true), else by Create.
CURLCoci UrlFromParts(const std::string &text, bool &made) {
  std::string t = text.rfind("http://", 0) == 0 ? text.substr(7) : text;
  size_t slash = t.find('/');
  // The host is all text before the first '/', so "a.example?x/p" yields the host "a.example?x",
  // the case the query-mark test needs.
  std::string host = t.substr(0, slash),
              rest = slash == std::string::npos ? "" : t.substr(slash + 1);
  // The query starts after the first '?' of the rest; the has-query flag is true even for an empty
  // query after a '?'.
  size_t q = rest.find('?');
  std::string path = rest.substr(0, q), query = q == std::string::npos ? "" : rest.substr(q + 1);
  CURLCoci::CParts parts{host.data(),
                         static_cast<int>(host.size()),
                         path.data(),
                         static_cast<int>(path.size()),
                         "",
                         0,
                         query.data(),
                         static_cast<int>(query.size()),
                         q != std::string::npos};
  CURLCoci u;
  // Callers check made: when CreateFromParts refuses the parts, the value comes from Create on the
  // whole text instead.
  made = u.CreateFromParts(parts, CURLCoci::kMaxText);
  if (!made) u.Create(text.c_str());
  return u;
}

// Lists the set categories 0 to 127 in rising order, e.g. categories 1 and 2 give "1,2" and an
// empty mask "".
std::string MaskText(const CMask &m) {
  std::string s;
  for (int i = 0; i < 128; i++)
    if (m.IsSet(i)) s += (s.empty() ? "" : ",") + std::to_string(i);
  return s;
}

struct Answer {
  std::string yes, no, marker, yesParent, noParent;
  bool operator==(const Answer &o) const {
    return yes == o.yes && no == o.no && marker == o.marker && yesParent == o.yesParent &&
           noParent == o.noParent;
  }
};

std::ostream &operator<<(std::ostream &os, const Answer &a) {
  return os << "yes{" << a.yes << "} not{" << a.no << "} marker{" << a.marker << "} yesParent{"
            << a.yesParent << "} notParent{" << a.noParent << "}";
}

// Passing non-null parent masks makes CheckURL report which hits came from the parent-domain
// retry.
Answer Ask(const CListO &list, const std::string &url) {
  CURLCoci u = Url(url);
  CMask yes, no, marker, yp, np;
  list.CheckURL(u, yes, no, marker, &yp, &np);
  return {MaskText(yes), MaskText(no), MaskText(marker), MaskText(yp), MaskText(np)};
}

// Loads lines per list code, in the order given, as the database's bulk load does.
void Load(CListO &list, const CTempDir &dir,
          const std::vector<std::pair<uint16_t, std::vector<std::string>>> &files) {
  int n = 0;
  for (const auto &f : files) {
    std::string text;
    for (const auto &l : f.second) text += l + "\n";
    // Files are named list0.txt, list1.txt and so on per call, so a second Load into the same
    // folder writes over the first's files after those were read.
    std::string path = dir.Write("list" + std::to_string(n++) + ".txt", text);
    // An ASSERT in this helper returns from Load only; the calling test keeps running.
    ASSERT_TRUE(list.AddFile(path.c_str(), f.first, false));
  }
  // FinAdd sorts the entries and drops duplicates and texts too short to keep, as the count checks
  // below show.
  ASSERT_TRUE(list.FinAdd());
}

TEST(ListOLineToUrl, MakesEntryTexts) {
  struct Case {
    const char *src, *entry;
    bool wild;
  } cases[] = {
      {"host/x", "host/x/", false}, {"host/x*", "host/x", true},
      {"host/", "host/", false},    {"http://host/x", "host/x/", false},
      {"ab", "ab/", false},         {"a", "a", false},
      {"host/*", "host/", true},    {"x://", "x://", false},
      {"host/a*b", "host/a", true},
  };
  for (const auto &c : cases) {
    char out[64];
    bool wild, marker;
    int n = CListO::line_to_url(c.src, static_cast<int>(strlen(c.src)), out, wild, marker);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.entry) << c.src;
    EXPECT_EQ(wild, c.wild) << c.src;
    EXPECT_FALSE(marker);
  }
}

TEST(ListOLookup, ExactAndWildcardEntries) {
  CTempDir dir;
  CListO list;
  Load(list, dir,
       {{1, {"host.example/"}}, {2, {"host.example/*"}}, {3, {"ab/"}}, {4, {"deep.example/a/b"}}});
  struct Case {
    const char *url, *yes;
  } cases[] = {
      {"http://host.example", "1,2"},
      {"host.example/", "1,2"},
      {"HTTP://Host.Example:81/x", "2"},
      {"hostx.example/", ""},
      {"host.examplex/", ""},
      {"ab/", ""},
      {"deep.example/a/b", "4"},
      {"deep.example/a/b/", "4"},
      {"deep.example/a/bc", ""},
      {"deep.example/a", ""},
      {"x", ""},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(Ask(list, c.url).yes, c.yes) << c.url;
  // The 3-byte entry went with the sort.
  EXPECT_EQ(list.GetCount(), 3);
}

// in_list finds nothing for a one-byte URL; both output arrays need room for kMaxMatches items.
TEST(ListOLookup, EmptyListAndOneByteUrlFindNothing) {
  CListO list;
  EXPECT_EQ(Ask(list, "host.example/").yes, "");
  uint16_t codes[CListO::kMaxMatches];
  int16_t lens[CListO::kMaxMatches];
  EXPECT_EQ(list.in_list("h", 1, false, codes, lens), 0);
}

// A list with no plain entry still answers its expressions; with neither, nothing,
// whatever the domain search says (the parent retry finds nothing either).
TEST(ListOLookup, ListWithoutPlainEntries) {
  for (bool domainSearch : {false, true}) {
    CListO empty;
    empty.SetExpressionsStatus(true);
    empty.SetDomainSearch(domainSearch);
    // Answer{} has all five masks empty.
    EXPECT_EQ(Ask(empty, "a.b.host.example/p"), Answer{}) << domainSearch;

    CListO onlyExpressions;
    onlyExpressions.SetExpressionsStatus(true);
    onlyExpressions.SetDomainSearch(domainSearch);
    ASSERT_TRUE(onlyExpressions.Add(Url("*.ads.example/*"), 5));
    ASSERT_TRUE(onlyExpressions.Add(Url("*.bad.example/*"), 6 | kNot));
    // Patterns beginning with '*' are held as expressions and not counted by GetCount.
    EXPECT_EQ(onlyExpressions.GetCount(), 0);
    EXPECT_EQ(Ask(onlyExpressions, "x.ads.example/p").yes, "5") << domainSearch;
    EXPECT_EQ(Ask(onlyExpressions, "x.bad.example/p").no, "6") << domainSearch;
    EXPECT_EQ(Ask(onlyExpressions, "a.b.host.example/p"), Answer{}) << domainSearch;
  }
}

TEST(ListOLookup, ContradictionRules) {
  CTempDir dir;
  struct Case {
    std::vector<std::pair<uint16_t, std::vector<std::string>>> files;
    const char *url, *yes, *no;
  } cases[] = {
      // Same exact text in yes and not: the later (not) wins.
      {{{3, {"c.example/p"}}, {3 | kNot, {"c.example/p"}}}, "c.example/p", "", "3"},
      // Not entry a wildcard, yes exact, same text: both reported.
      {{{3, {"c.example/p/"}}, {3 | kNot, {"c.example/p/*"}}}, "c.example/p", "3", "3"},
      // The longer entry wins, whatever the order.
      {{{3, {"c.example/p/q"}}, {3 | kNot, {"c.example/*"}}}, "c.example/p/q", "3", ""},
      {{{3, {"c.example/*"}}, {3 | kNot, {"c.example/p/*"}}}, "c.example/p/q", "", "3"},
      // Different categories never contradict.
      {{{3, {"c.example/p"}}, {4 | kNot, {"c.example/p"}}}, "c.example/p", "3", "4"},
  };
  // n counts files over all cases so each file name is new; "case" in the failure output prints
  // this file count.
  int n = 0;
  for (const auto &c : cases) {
    CListO list;
    for (const auto &f : c.files) {
      std::string text;
      for (const auto &l : f.second) text += l + "\n";
      std::string path = dir.Write("c" + std::to_string(n++), text);
      ASSERT_TRUE(list.AddFile(path.c_str(), f.first, false));
    }
    ASSERT_TRUE(list.FinAdd());
    Answer a = Ask(list, c.url);
    EXPECT_EQ(a.yes, c.yes) << c.url << " case " << n;
    EXPECT_EQ(a.no, c.no) << c.url << " case " << n;
  }
}

// 20000 exact pages of one host build a very large host group; the not wildcard covers every page
// not listed.
TEST(ListOLookup, LargeHostGroupAboveTheHashThreshold) {
  CTempDir dir;
  std::vector<std::string> pages;
  for (int i = 0; i < 20000; i++) pages.push_back("big.example/p" + std::to_string(i));
  CListO list;
  Load(list, dir,
       {{1, pages}, {1 | kNot, {"big.example/*"}}, {2, {"big.example0/*", "bigaexample/*"}}});
  Answer a = Ask(list, "big.example/p19999");
  EXPECT_EQ(a.yes, "1");  // the longer exact entry beats the not wildcard
  EXPECT_EQ(a.no, "");
  a = Ask(list, "big.example/q");
  EXPECT_EQ(a.yes, "");
  EXPECT_EQ(a.no, "1");
  EXPECT_EQ(Ask(list, "big.example0/x").yes, "2");
  EXPECT_EQ(Ask(list, "big.exampl/x").yes, "");
}

TEST(ListOAdd, LaterAddWinsAndDuplicatesCollapse) {
  CTempDir dir;
  CListO list;
  Load(list, dir, {{3, {"c.example/p"}}, {3 | kNot, {"c.example/p"}}});
  // The not entry was loaded after the yes entry with the same text, so it wins.
  EXPECT_EQ(Ask(list, "c.example/p").no, "3");
  // A later Add of the yes entry wins again, although both texts stay counted; adding it once more
  // leaves the count unchanged.
  ASSERT_TRUE(list.Add(Url("c.example/p"), 3));
  Answer a = Ask(list, "c.example/p");
  EXPECT_EQ(a.yes, "3");
  EXPECT_EQ(a.no, "");
  EXPECT_EQ(list.GetCount(), 3);
  ASSERT_TRUE(list.Add(Url("c.example/p"), 3));
  EXPECT_EQ(list.GetCount(), 3);
}

TEST(ListOAdd, SortedInsertionKeepsGroups) {
  CListO list;
  const char *urls[] = {"m.example/b", "a.example/", "m.example/a*",
                        "z.example/x", "m.example/", "a.example/"};
  // Add_1 inserts in sorted place without a duplicate check, so both "a.example/" entries remain
  // until the next sort.
  for (const char *u : urls) ASSERT_TRUE(list.Add_1(Url(u), 5));
  EXPECT_EQ(list.GetCount(), 6);  // no duplicate check before the next sort
  EXPECT_EQ(Ask(list, "m.example/abc").yes, "5");
  EXPECT_EQ(Ask(list, "m.example/b").yes, "5");
  EXPECT_EQ(Ask(list, "m.example/c").yes, "");
  EXPECT_EQ(Ask(list, "z.example/x/").yes, "5");
  char out[64];
  std::vector<std::string> texts;
  for (int p = list.GetFirstPosition(5); p >= 0; p = list.GetNextPosition(p, 5)) {
    list.GetAtPosition(p, out, sizeof out);
    texts.push_back(out);
  }
  // The walk follows text order; a wildcard shows with its '*' and an exact entry with its
  // trailing '/'.
  std::vector<std::string> want = {"a.example/",   "a.example/",   "m.example/",
                                   "m.example/a*", "m.example/b/", "z.example/x/"};
  EXPECT_EQ(texts, want);
}

TEST(ListOAdd, AboveTenThousandEntriesSortedInsertionFallsBack) {
  CTempDir dir;
  std::vector<std::string> lines;
  for (int i = 0; i < 10050; i++) lines.push_back("h" + std::to_string(i) + ".example/");
  CListO list;
  Load(list, dir, {{1, lines}});
  ASSERT_TRUE(list.Add_1(Url("new.example/x"), 2));
  ASSERT_TRUE(list.Add_1(Url("h5.example/"), 1));  // duplicate: gone with the sort
  // 10050 loaded lines plus "new.example/x/" make 10051; the repeated "h5.example/" is not
  // counted.
  EXPECT_EQ(list.GetCount(), 10051);
  EXPECT_EQ(Ask(list, "new.example/x").yes, "2");
  EXPECT_EQ(Ask(list, "h10049.example/").yes, "1");
}

TEST(ListORemove, MarksDeadWithoutShrinking) {
  CTempDir dir;
  CListO list;
  Load(list, dir, {{1, {"r.example/a", "r.example/*"}}, {2, {"r.example/a"}}});
  // Removing marks an entry dead and leaves the count unchanged; walks skip dead entries, so code
  // 1 has no first position once both are gone.
  list.Remove(Url("r.example/a"), 1);
  EXPECT_EQ(Ask(list, "r.example/a").yes, "1,2");  // the wildcard still covers it
  list.Remove(Url("r.example/*"), 1);
  EXPECT_EQ(Ask(list, "r.example/a").yes, "2");
  EXPECT_EQ(Ask(list, "r.example/b").yes, "");
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetFirstPosition(1), -1);
}

TEST(ListODomainSearch, ParentDomainRetry) {
  CTempDir dir;
  CListO list;
  Load(list, dir,
       {{2, {"x.y.z/p"}}, {3, {"ab.example/*"}}, {4, {"long.example/*"}}, {5, {"1.2.3/*"}}});
  EXPECT_EQ(Ask(list, "w.x.y.z/p").yes, "");  // retry is off by default
  list.SetDomainSearch(true);
  // Retries try parent hosts of the request's host when nothing matched directly.
  list.SetDomainSearchLen(2);
  Answer a = Ask(list, "w.x.y.z/p");
  // "w.x.y.z/p" misses, and the retry on "x.y.z/p" finds code 2, reported in both the yes and the
  // yes-parent masks.
  EXPECT_EQ(a.yes, "2");
  EXPECT_EQ(a.yesParent, "2");
  EXPECT_EQ(Ask(list, "x.y.z/p").yesParent, "");  // found directly
  // Depth 1 only when the second label from the right is longer than the length.
  EXPECT_EQ(Ask(list, "www.long.example/q").yes, "4");
  EXPECT_EQ(Ask(list, "www.ab.example/q").yes, "");
  list.SetDomainSearchLen(1);
  EXPECT_EQ(Ask(list, "www.ab.example/q").yes, "3");
  // A dotted IPv4 host is never retried.
  EXPECT_EQ(Ask(list, "0.1.2.3/x").yes, "");
  // "a.1.2.3" is no valid IPv4 address, so its parent "1.2.3" is tried and matches.
  EXPECT_EQ(Ask(list, "a.1.2.3/x").yes, "5");
}

// A host from the request's parts may hold a '?', which ends a look-up key's host: such a
// value's key is read for its host as any other, and finds the same entries.
TEST(ListOLookup, PartsWhoseHostHoldsAQueryMarkFindWhatTheTextFinds) {
  CTempDir dir;
  CListO list;
  Load(list, dir, {{1, {"a.example?x/p"}}, {2, {"a.example/*"}}, {3, {"b.example/p"}}});
  list.SetDomainSearch(true);
  // A length of 0 lets every depth down to one label from the right be retried.
  list.SetDomainSearchLen(0);
  struct Case {
    const char *url, *yes, *yesParent;
  } cases[] = {
      {"a.example?x/p", "1", ""},
      {"w.a.example?x/p", "1", "1"},
      {"w.b.example/p", "3", "3"},
      {"w.b.example/q", "", ""},
  };
  for (const auto &c : cases) {
    bool made = false;
    CURLCoci u = UrlFromParts(c.url, made);
    ASSERT_TRUE(made) << c.url;
    // The probes are made from the same value that is checked, which CheckURL with probes takes as
    // given.
    CListO::CProbes probes(u);
    CMask yes, no, yp, np;
    list.CheckURL(u, probes, yes, no, &yp, &np);
    EXPECT_EQ(MaskText(yes), c.yes) << c.url;
    EXPECT_EQ(MaskText(yp), c.yesParent) << c.url;
    // The value from the text must give the same answer as the one from the parts.
    EXPECT_EQ(Ask(list, c.url).yes, c.yes) << c.url;
  }
}

TEST(ListOLookup, ManyMatchesAreBounded) {
  // 600 wildcard entries that all cover one URL, in 600 distinct codes.
  CListO list;
  // Each entry is one 'a' longer than the previous, so all 600 are prefixes of the checked URL;
  // codes cycle 0 to 99, six entries per code.
  std::string path = "b.example/";
  for (int i = 0; i < 600; i++) {
    path += 'a';
    ASSERT_TRUE(list.Add_1(Url(path + "*"), static_cast<uint16_t>(i % 100)));
  }
  CMask yes, no;
  list.CheckURL(Url(path + "zzz"), yes, no);
  // However many entries match, codes 0 and 99 must both be reported.
  EXPECT_TRUE(yes.IsSet(0));
  EXPECT_TRUE(yes.IsSet(99));
}

TEST(ListOFiles, EmptyLineEndsTheFileAndMissingFileIsEmpty) {
  CTempDir dir;
  CListO list;
  std::string path = dir.Write("f.txt", "one.example/\n\ntwo.example/\n");
  EXPECT_TRUE(list.AddFile(path.c_str(), 1, false));
  // A missing file loads as empty and succeeds, while a null path fails.
  EXPECT_TRUE(list.AddFile(dir.File("absent").c_str(), 1, false));
  EXPECT_FALSE(list.AddFile(nullptr, 1, false));
  list.FinAdd();
  EXPECT_EQ(Ask(list, "one.example/").yes, "1");
  // The empty line ended the file, so the second host was never loaded.
  EXPECT_EQ(Ask(list, "two.example/").yes, "");
}

TEST(ListOFiles, WriteAndReadBackPlainAndEnciphered) {
  CTempDir dir;
  CListO list;
  list.SetExpressionsStatus(true);
  Load(list, dir,
       {{7, {"w.example/a", "w.example/b*", "*.ads.example/*"}}, {7 | kNot, {"w.example/c"}}});
  ASSERT_TRUE(list.Add(Url("w.example/bad%0aline"), 7));  // a decoded line feed is never written
  // The enciphered file is not compared byte by byte; reading it back with the same flag must give
  // the same answers.
  for (bool enc : {false, true}) {
    std::string path = dir.File(enc ? "yes.enc" : "yes.txt");
    ASSERT_TRUE(list.WriteFile(path.c_str(), false, 7, enc));
    if (!enc) {
      // Exact entries are written with their '/', wildcards with their '*', expressions after
      // them; the line with the decoded line feed is missing.
      EXPECT_EQ(CTempDir::Read(path), "w.example/a/\nw.example/b*\n*.ads.example/*\n");
    }
    CListO back;
    back.SetExpressionsStatus(true);
    ASSERT_TRUE(back.AddFile(path.c_str(), 7, enc));
    back.FinAdd();
    EXPECT_EQ(Ask(back, "w.example/a").yes, "7");
    EXPECT_EQ(Ask(back, "w.example/bzz").yes, "7");
    EXPECT_EQ(Ask(back, "x.ads.example/p").yes, "7");
    // Only the yes file of code 7 was read back, so the not entry is absent.
    EXPECT_EQ(Ask(back, "w.example/c").no, "");
  }
  ASSERT_TRUE(list.WriteFile(dir.File("not.txt").c_str(), true, 7, false));
  EXPECT_EQ(CTempDir::Read(dir.File("not.txt")), "w.example/c/\n");
  EXPECT_FALSE(list.WriteFile(dir.File("no/such/dir/x").c_str(), true, 7, false));
}

TEST(ListOPositions, WalksAndCutsToTheBuffer) {
  CTempDir dir;
  CListO list;
  list.SetExpressionsStatus(true);
  Load(list, dir, {{1, {"p.example/long/path*", "*.e.example/*"}}, {1 | kNot, {"p.example/"}}});
  int p = list.GetFirstPosition(1);
  ASSERT_GE(p, 0);
  char out[8];
  // An 8-byte buffer holds 7 characters and the terminator, so the text is cut to "p.examp".
  list.GetAtPosition(p, out, sizeof out);
  EXPECT_STREQ(out, "p.examp");
  // Plain-entry walks skip the expression; a start of -1 ends the walk at once.
  EXPECT_EQ(list.GetNextPosition(p, 1), -1);
  EXPECT_EQ(list.GetNextPosition(-1, 1), -1);
  int q = list.GetFirstPosition(1 | kNot);
  char big[64];
  list.GetAtPosition(q, big, sizeof big);
  EXPECT_STREQ(big, "p.example/");
  // A position past the entries gives an empty text.
  list.GetAtPosition(99, big, sizeof big);
  EXPECT_STREQ(big, "");
  int e = list.GetFirstPositionExpressions(1);
  ASSERT_GE(e, 0);
  list.GetAtPositionExpressions(e, big, sizeof big);
  EXPECT_STREQ(big, "*.e.example/*");
  EXPECT_EQ(list.GetNextPositionExpressions(e, 1), -1);
}

TEST(ListOConsolidate, OppositeEntryDiesAndOtherEmpties) {
  CTempDir dir;
  CListO general, changes;
  Load(general, dir, {{3, {"host.example/", "keep.example/"}}});
  Load(changes, dir, {{3 | kNot, {"host.example/"}}, {4, {"new.example/*"}}});
  // The not entry in changes kills the opposite yes entry in general, the new entry moves over,
  // and changes is left empty.
  ASSERT_TRUE(general.Consolidate(changes));
  EXPECT_EQ(changes.GetCount(), 0);
  Answer a = Ask(general, "host.example/");
  EXPECT_EQ(a.yes, "");
  EXPECT_EQ(a.no, "3");
  EXPECT_EQ(Ask(general, "keep.example/").yes, "3");
  EXPECT_EQ(Ask(general, "new.example/x").yes, "4");
  char out[64];
  int p = general.GetFirstPosition(3);
  general.GetAtPosition(p, out, sizeof out);
  EXPECT_STREQ(out, "keep.example/");
}

// A look-up in an empty list answers without the lock; every kind of change that fills
// or empties a list (or turns its expressions on or off) must show in the next look-up.
TEST(ListOLookup, EveryChangeOfAnEmptyListShowsInTheNextLookUp) {
  CTempDir dir;
  CListO list, other;
  const std::string url = "www.host.example/p";
  EXPECT_EQ(Ask(list, url).yes, "");
  ASSERT_TRUE(list.Add(Url("host.example/*"), 3));
  EXPECT_EQ(Ask(list, url).yes, "") << "no parent retry without the domain search";
  EXPECT_EQ(Ask(list, "host.example/p").yes, "3");
  // libera empties the list; the next look-up must not see the old entries.
  list.libera();
  EXPECT_EQ(Ask(list, "host.example/p").yes, "");
  ASSERT_TRUE(list.Add_1(Url("www.host.example/*"), 4));
  EXPECT_EQ(Ask(list, url).yes, "4");
  list.libera();

  Load(other, dir, {{5, {"www.host.example/*"}}});
  // Swapping twice restores each list, and both look-ups must follow each swap.
  list.SwapContents(other);
  EXPECT_EQ(Ask(list, url).yes, "5");
  EXPECT_EQ(Ask(other, url).yes, "");
  list.SwapContents(other);
  EXPECT_EQ(Ask(list, url).yes, "");
  EXPECT_EQ(Ask(other, url).yes, "5");

  // Consolidate moves other's entries into list and empties other.
  ASSERT_TRUE(list.Consolidate(other));
  EXPECT_EQ(Ask(list, url).yes, "5");
  EXPECT_EQ(Ask(other, url).yes, "");
  list.libera();

  ASSERT_TRUE(list.AddFile(dir.Write("six.txt", "www.host.example/*\n").c_str(), 6, false));
  ASSERT_TRUE(list.FinAdd());
  EXPECT_EQ(Ask(list, url).yes, "6");
  list.libera();

  list.SetExpressionsStatus(true);
  ASSERT_TRUE(list.Add(Url("*.host.example/*"), 7));
  // Expressions are not counted, yet are answered.
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(Ask(list, url).yes, "7");
  // Turning expressions off hides them without removing them; turning them on shows them again.
  list.SetExpressionsStatus(false);
  EXPECT_EQ(Ask(list, url).yes, "");
  list.SetExpressionsStatus(true);
  EXPECT_EQ(Ask(list, url).yes, "7");
  list.Remove(Url("*.host.example/*"), 7);
  EXPECT_EQ(Ask(list, url).yes, "");
}

TEST(ListOLookup, RandomBytesNeverCrash) {
  std::mt19937 rng(7);
  auto bytes = [&rng](int maxLen) {
    std::string s;
    int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxLen));
    const char alphabet[] = "ab./*?#:%0fF";
    for (int i = 0; i < n; i++) {
      // Two thirds of bytes come from the URL-like alphabet, the rest are any byte from 1 to 255,
      // so no text holds a NUL.
      char c = (rng() % 3) ? alphabet[rng() % 12] : static_cast<char>(1 + rng() % 255);
      // A newline would split the line in the file, so it becomes 'x'.
      s += c == '\n' ? 'x' : c;
    }
    return s;
  };
  CTempDir dir;
  std::string text;
  for (int i = 0; i < 3000; i++) text += bytes(120) + "\n";
  CListO list;
  list.SetExpressionsStatus(true);
  list.SetDomainSearch(true);
  ASSERT_TRUE(list.AddFile(dir.Write("r.txt", text).c_str(), 1, false));
  ASSERT_TRUE(list.FinAdd());
  for (int i = 0; i < 3000; i++) {
    CURLCoci u = Url(bytes(300));
    CMask yes, no;
    list.CheckURL(u, yes, no);
    // Every fourth URL is added and the next one removed, so look-ups run against a changing list.
    switch (i % 4) {
      case 0:
        list.Add_1(u, static_cast<uint16_t>(i % 128));
        break;
      case 1:
        list.Remove(u, static_cast<uint16_t>(i % 128));
        break;
      default:
        break;
    }
  }
  char out[16];
  for (int p = list.GetFirstPosition(1); p >= 0; p = list.GetNextPosition(p, 1))
    list.GetAtPosition(p, out, sizeof out);
  // Only that walks and writing complete without failure is checked.
  EXPECT_TRUE(list.WriteFile(dir.File("w.txt").c_str(), false, 1, false));
}

TEST(ListOConsolidate, OppositeEntryDiesAmongSeveralCodesOfOneText) {
  // The merged list holds the text in two codes; the opposite one is not the first.
  CTempDir dir;
  CListO general, changes;
  Load(general, dir, {{3, {"w.example/*"}}});
  Load(changes, dir, {{5, {"w.example/*"}}, {3 | kNot, {"w.example/*"}}});
  ASSERT_TRUE(general.Consolidate(changes));
  Answer a = Ask(general, "w.example/x");
  EXPECT_EQ(a.yes, "5");
  EXPECT_EQ(a.no, "3");
}

// ---- brute-force oracle ----

// The list semantics written out plainly: every entry is tried, no index, no early stop.
class Oracle {
 public:
  // Builds the entry text as the list does, through Create and line_to_url, and keeps the wild
  // flag as bit 0x8000 of the stored code.
  void Add(const std::string &line, uint16_t code) {
    CURLCoci u = Url(line);
    char e[8192];
    bool wild, marker;
    int n = CListO::line_to_url(u.CociText(), u.CociLen(), e, wild, marker);
    if (n > 0)
      m_entries.push_back({std::string(e, static_cast<size_t>(n)),
                           static_cast<uint16_t>(code | (wild ? 0x8000 : 0))});
  }
  // Drops texts under 4 bytes, such as "ab/", sorts stably by text so entries of equal text keep
  // their add order, then drops each entry equal in text and code to the one before it.
  void Finish() {
    std::vector<Entry> kept;
    for (auto &e : m_entries)
      if (e.text.size() >= 4) kept.push_back(e);
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Entry &a, const Entry &b) { return a.text < b.text; });
    m_entries.clear();
    for (auto &e : kept)
      if (m_entries.empty() || m_entries.back().text != e.text || m_entries.back().code != e.code)
        m_entries.push_back(e);
  }
  // A direct look-up first; with the domain search on, no hit and a host that is no valid IP,
  // parents are tried from the deepest, e.g. "w.x.y.z" with 4 labels starts at depth 3, "x.y.z",
  // and stops at the first hit, at depth 0, or at depth 1 when dsl is not below that label's
  // length.
  Answer Check(const std::string &url, bool domainSearch, int dsl) const {
    CURLCoci u = Url(url);
    CMask yes, no, marker, yp, np;
    Apply(Lookup(u.CociText()), yes, no, marker, nullptr, nullptr);
    if (domainSearch && !static_cast<bool>(yes | no) && !u.IsHostValidIP()) {
      for (int depth = std::min(u.HostDepth() - 1, 8); !static_cast<bool>(yes | no); depth--) {
        if (depth < 1 || (depth == 1 && dsl >= u.HostDepthLen(1))) break;
        char buf[8192];
        u.URLCoci(buf, depth);
        Apply(Lookup(buf), yes, no, marker, &yp, &np);
      }
    }
    return {MaskText(yes), MaskText(no), MaskText(marker), MaskText(yp), MaskText(np)};
  }

 private:
  struct Entry {
    std::string text;
    uint16_t code;
  };
  // The host runs to the first '/' or '?', as in a look-up key.
  static size_t Host(const std::string &t) {
    size_t h = t.find_first_of("/?");
    return h == std::string::npos ? t.size() : h;
  }
  std::vector<std::pair<uint16_t, size_t>> Lookup(const std::string &url) const {
    std::vector<std::pair<uint16_t, size_t>> found;
    // URLs of one byte or less find nothing, as in_list does.
    if (url.size() <= 1) return found;
    size_t host = Host(url);
    // L ignores a trailing '/' of the URL.
    size_t L = url.back() == '/' ? url.size() - 1 : url.size();
    for (const auto &e : m_entries) {
      if (Host(e.text) != host || e.text.compare(0, host, url, 0, host) != 0) continue;
      if ((e.code & 0x1FFF) == 255) continue;
      // The entry's trailing '/' is ignored only when the URL is shorter: "deep.example/a/b/" (17
      // bytes) against URL "deep.example/a/b" (L 16) compares 16 bytes and matches, while
      // "deep.example/a/bc" (L 17) compares all 17 and fails at the slash.
      size_t c = (e.text.back() == '/' && L < e.text.size()) ? e.text.size() - 1 : e.text.size();
      if (c > L || e.text.compare(0, c, url, 0, c) != 0) continue;
      bool wild = e.code & 0x8000;
      // An exact entry must cover the whole URL.
      if (!wild && L != c) continue;
      bool took = false;
      // A hit of the same category with the opposite not bit is replaced when the new entry is
      // longer, or equal in length and exact; entries come in text order, so the longer one of a
      // prefix chain comes later.
      for (auto &f : found) {
        if ((f.first & 0x1FFF) == (e.code & 0x1FFF) && ((f.first ^ e.code) & 0x4000) &&
            (e.text.size() > f.second || (e.text.size() == f.second && !wild))) {
          // 0x7FFF strips the wild bit before the code is stored.
          f = {static_cast<uint16_t>(e.code & 0x7FFF), e.text.size()};
          took = true;
        }
      }
      // Without a contradiction the hit is added, so different categories both stay.
      if (!took) found.push_back({static_cast<uint16_t>(e.code & 0x7FFF), e.text.size()});
    }
    return found;
  }
  static void Apply(const std::vector<std::pair<uint16_t, size_t>> &codes, CMask &yes, CMask &no,
                    CMask &marker, CMask *yp, CMask *np) {
    for (const auto &c : codes) {
      int cat = c.first & 0x1FFF;
      // Not-list hits go to no, or to marker when 0x2000 is set too; parent masks get the category
      // either way.
      if (c.first & 0x4000) {
        (c.first & 0x2000 ? marker : no).Set(cat);
        if (np) np->Set(cat);
      } else {
        yes.Set(cat);
        if (yp) yp->Set(cat);
      }
    }
  }
  std::vector<Entry> m_entries;
};

struct Generator {
  std::mt19937 rng;
  explicit Generator(unsigned seed) : rng(seed) {}
  int Pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
  // Picks between minLabels and maxLabels labels plus a top-level name, so Host(0, 2) gives from
  // "com" up to three labels.
  std::string Host(int minLabels, int maxLabels) {
    static const char *labels[] = {"a1", "bb",   "ccc", "www", "shop", "news",
                                   "x",  "mail", "cdn", "img", "q7",   "zz"};
    static const char *tlds[] = {"com", "org", "es", "net"};
    int n = minLabels + Pick(maxLabels - minLabels + 1);
    std::string h;
    for (int i = 0; i < n; i++) h += std::string(labels[Pick(12)]) + ".";
    return h + tlds[Pick(4)];
  }
  std::string Path() {
    // "q?x=1" puts a '?' in some paths.
    static const char *segs[] = {"a",     "b",     "dir",     "x", "index.html",
                                 "p.php", "q?x=1", "img.gif", "aa"};
    std::string p;
    int n = Pick(4);
    for (int i = 0; i < n; i++) p += "/" + std::string(segs[Pick(9)]);
    return p;
  }
  std::string Line() {
    std::string l = Host(0, 2) + Path();
    // The four endings make wildcards with and without a slash, exact entries with a slash and
    // bare exact entries.
    switch (Pick(4)) {
      case 0:
        return l + "*";
      case 1:
        return l + "/*";
      case 2:
        return l + "/";
      default:
        return l;
    }
  }
  std::string RequestUrl() {
    // One in eight URLs has an IPv4 host, never retried; one an upper-case scheme with user and
    // port; one a trailing slash; the rest are plain.
    switch (Pick(8)) {
      case 0:
        return "10.0." + std::to_string(Pick(3)) + ".1" + Path();
      case 1:
        return "HTTP://User@" + Host(0, 4) + ":8080" + Path();
      case 2:
        return Host(0, 4) + Path() + "/";
      default:
        return "http://" + Host(0, 4) + Path();
    }
  }
};

// List must bind to CListO& for Load and Ask, so CListSmall runs the same comparisons.
template <class List = CListO>
void OracleRun(int entries, bool viaInsert, unsigned seed) {
  Generator gen(seed);
  std::map<uint16_t, std::vector<std::string>> byCode;
  for (int i = 0; i < entries; i++) {
    // Categories 0 to 5, one code in three a not code.
    uint16_t code = static_cast<uint16_t>(gen.Pick(6) | (gen.Pick(3) == 0 ? kNot : 0));
    byCode[code].push_back(gen.Line());
  }
  CTempDir dir;
  List list;
  Oracle oracle;
  std::vector<std::pair<uint16_t, std::vector<std::string>>> files;
  // Files go by category, yes before not, and the oracle receives lines in that same order, which
  // fixes which entry of a same-text contradiction comes later.
  for (int cat = 0; cat < 6; cat++)
    for (uint16_t code : {static_cast<uint16_t>(cat), static_cast<uint16_t>(cat | kNot)}) {
      auto it = byCode.find(code);
      if (it == byCode.end()) continue;
      files.push_back(*it);
      for (const auto &l : it->second) oracle.Add(l, code);
    }
  if (viaInsert) {
    for (const auto &f : files)
      for (const auto &l : f.second) ASSERT_TRUE(list.Add_1(Url(l), f.first));
    ASSERT_TRUE(list.FinAdd());
  } else {
    Load(list, dir, files);
  }
  // Finish runs after all additions, as the list's FinAdd does.
  oracle.Finish();
  for (bool domain : {false, true}) {
    list.SetDomainSearch(domain);
    // The length 2 matches the one passed to the oracle.
    list.SetDomainSearchLen(2);
    int hits = 0, retried = 0, fromParts = 0;
    for (int i = 0; i < 1000; i++) {
      std::string url = gen.RequestUrl();
      Answer want = oracle.Check(url, domain, 2);
      Answer got;
      if (i % 2) {
        // The probes made ahead and prefetched give the same answer, and so do those of
        // the value made from the request's parts, which knows its host's length.
        bool made = false;
        // Every fourth URL comes from its parts, the other odd ones from their text.
        CURLCoci u = i % 4 == 3 ? UrlFromParts(url, made) : Url(url);
        if (made) {
          // The value from parts must have the same key text as the one from the whole text.
          ASSERT_STREQ(u.CociText(), Url(url).CociText()) << url;
          fromParts++;
        }
        CListO::CProbes probes(u);
        list.Prefetch(probes);
        CMask yes, no, yp, np;
        list.CheckURL(u, probes, yes, no, &yp, &np);
        got = {MaskText(yes), MaskText(no), "", MaskText(yp), MaskText(np)};
        // This CheckURL reports no marker mask, so the expected marker is cleared before
        // comparing.
        want.marker = "";
      } else {
        got = Ask(list, url);
      }
      ASSERT_EQ(got, want) << url;
      if (!want.yes.empty() || !want.no.empty()) hits++;
      if (!want.yesParent.empty() || !want.noParent.empty()) retried++;
    }
    // The mix must exercise hits, misses and retries, or the comparison proves little.
    EXPECT_GT(hits, 100);
    EXPECT_LT(hits, 950);
    EXPECT_GT(fromParts, 100);
    if (domain) {
      EXPECT_GT(retried, 20);
    }
  }
}

TEST(ListOOracle, FiftyThousandEntriesWithHostHash) {
  OracleRun(50000, false, 1);
}
TEST(ListOOracle, FiveThousandEntriesWithBinarySearch) {
  OracleRun(5000, false, 2);
}
TEST(ListOOracle, SortedInsertion) {
  OracleRun(3000, true, 3);
}

// ---- the small list ----

TEST(ListSmallOracle, BulkLoadAndSortedInsertionAnswerLikeAListO) {
  OracleRun<CListSmall>(5000, false, 4);
  OracleRun<CListSmall>(2000, true, 5);
}

TEST(ListSmall, FinAddShrinksToTheEntriesAndLaterAdditionsGrowAgain) {
  CTempDir dir;
  std::vector<std::string> lines;
  for (int i = 0; i < 700; i++)
    lines.push_back("h" + std::to_string(i % 97) + ".example/p" + std::to_string(i) +
                    (i % 3 ? "" : "*"));
  lines.push_back("h3.example/p3*");  // a duplicate, gone after the sort
  lines.push_back("ab");              // too short, gone after the sort
  CListSmall small;
  CListO plain;
  Load(small, dir, {{4, lines}});
  Load(plain, dir, {{4, lines}});
  ASSERT_EQ(small.GetCount(), 700);
  // After FinAdd the capacity equals the entry count and the text pool holds no spare room.
  EXPECT_EQ(small.GetCapacity(), small.GetCount());
  EXPECT_EQ(small.GetPoolCapacity(), small.GetPoolUsed());
  EXPECT_GT(small.GetPoolUsed(), 700u * 11);
  for (const char *url : {"h3.example/p3/x", "h3.example/p3", "h4.example/p4", "h4.example/p4/x",
                          "h96.example/p96/", "none.example/"})
    EXPECT_EQ(Ask(small, url), Ask(plain, url)) << url;

  // Growth after the trim, in both insertion paths; the next FinAdd trims again.
  ASSERT_TRUE(small.Add(Url("new.example/a"), 4 | kNot));
  ASSERT_TRUE(small.Add_1(Url("new2.example/*"), 5));
  // Additions after the trim grow the capacity past the count; the next FinAdd trims to 702.
  EXPECT_GT(small.GetCapacity(), small.GetCount());
  EXPECT_EQ(Ask(small, "new.example/a").no, "4");
  EXPECT_EQ(Ask(small, "new2.example/z").yes, "5");
  ASSERT_TRUE(small.FinAdd());
  EXPECT_EQ(small.GetCount(), 702);
  EXPECT_EQ(small.GetCapacity(), 702);
  EXPECT_EQ(small.GetPoolCapacity(), small.GetPoolUsed());
  EXPECT_EQ(Ask(small, "new2.example/z").yes, "5");
}

TEST(ListSmall, EmptyListTrimsToNothing) {
  CListSmall small;
  ASSERT_TRUE(small.FinAdd());
  EXPECT_EQ(small.GetCapacity(), 0);
  // "ab" becomes "ab/", 3 bytes, which the sort drops.
  ASSERT_TRUE(small.Add(Url("ab"), 1));  // "ab/": dropped by the sort, too short
  ASSERT_TRUE(small.FinAdd());
  EXPECT_EQ(small.GetCount(), 0);
  EXPECT_EQ(small.GetCapacity(), 0);
  EXPECT_EQ(small.GetPoolCapacity(), 0u);
  EXPECT_EQ(Ask(small, "ab/").yes, "");
  ASSERT_TRUE(small.Add(Url("one.example/"), 1));
  // An Add after a trim is found without another FinAdd.
  EXPECT_EQ(Ask(small, "one.example/").yes, "1");
}

// ---- copies ----

const uint16_t kMarker = CListO::kMarkerBit;

// URLs the copies are asked about: exact and wildcard hits, a not-list veto, a marker,
// a dead entry, expressions and parent-domain retries, a miss.
const std::vector<std::string> &CopyProbes() {
  static const std::vector<std::string> urls = {
      "host.example/",   "host.example/p",     "host.example/private/x",
      "a.example/x/y",   "w.ads.example/b",    "mark.example/q",
      "v.w.x.y.z/p",     "www.long.example/q", "added.example/z",
      "ins.example/q",   "t.tracker.example/", "none.example/",
      "h17.example/p17", "h17.example/p17/x",  "www.h3.example/p3",
      "big.example/p9",
  };
  return urls;
}

// Everything a list tells: its settings and count, its walks (entries and expressions)
// for every code the fixtures use, and its answers to CopyProbes with the parent masks.
std::string Snapshot(const CListO &list) {
  // Positions are part of the text, so a copy must keep each entry at the same position as the
  // original.
  std::string s = "count " + std::to_string(list.GetCount()) +
                  (list.GetExpressionsStatus() ? " expressions" : "") +
                  (list.GetDomainSearch() ? " domain search " : " no domain search ") +
                  std::to_string(list.GetDomainSearchLen()) + (list.MayHold() ? " holds" : "") +
                  "\n";
  char out[CListO::kLineSize];
  for (int cat = 0; cat < 8; cat++) {
    for (uint16_t code : {static_cast<uint16_t>(cat), static_cast<uint16_t>(cat | kNot),
                          static_cast<uint16_t>(cat | kNot | kMarker)}) {
      s += std::to_string(code) + ":";
      for (int p = list.GetFirstPosition(code); p >= 0; p = list.GetNextPosition(p, code)) {
        list.GetAtPosition(p, out);
        s += " " + std::to_string(p) + "=" + out;
      }
      for (int p = list.GetFirstPositionExpressions(code); p >= 0;
           p = list.GetNextPositionExpressions(p, code)) {
        list.GetAtPositionExpressions(p, out);
        s += " e" + std::to_string(p) + "=" + out;
      }
      s += "\n";
    }
  }
  for (const std::string &url : CopyProbes()) {
    std::ostringstream answer;
    answer << Ask(list, url);
    s += url + " " + answer.str() + "\n";
  }
  return s;
}

// A list with every kind of content: exact and wildcard entries of several codes, a
// not-list entry with the marker, a dead entry, expressions, sorted insertions and the
// parent-domain retry.
void MakeRich(CListO &list, const CTempDir &dir) {
  list.SetExpressionsStatus(true);
  Load(list, dir,
       {{1, {"host.example/", "host.example/*", "a.example/x/y", "*.ads.example/*"}},
        {1 | kNot, {"host.example/private/*"}},
        {2 | kNot | kMarker, {"mark.example/*"}},
        {3, {"x.y.z/p", "long.example/*"}}});
  list.Remove(Url("a.example/x/y"), 1);
  ASSERT_TRUE(list.Add(Url("added.example/*"), 4));
  ASSERT_TRUE(list.Add_1(Url("ins.example/q"), 5));
  ASSERT_TRUE(list.Add(Url("*.tracker.example/*"), 6 | kNot));
  list.SetDomainSearch(true);
  list.SetDomainSearchLen(2);
}

// The same above the host-hash threshold, with a large host group.
void MakeBig(CListO &list, const CTempDir &dir) {
  std::vector<std::string> lines;
  // More lines than kBigIndexThreshold, plus 300 pages of one host; MakeRich then loads its
  // entries on top of these.
  for (int i = 0; i < klv::filter::CSortedUrlPool::kBigIndexThreshold + 1000; i++)
    lines.push_back("h" + std::to_string(i % 97) + ".example/p" + std::to_string(i) +
                    (i % 3 ? "" : "*"));
  for (int i = 0; i < 300; i++) lines.push_back("big.example/p" + std::to_string(i));
  Load(list, dir, {{7, lines}});
  MakeRich(list, dir);
}

struct ListFixture {
  const char *name;
  void (*make)(CListO &, const CTempDir &);
};

// Three fixtures: an empty list with settings only, the rich list, and the rich list above the
// threshold.
const ListFixture kListFixtures[] = {
    {"empty, settings only",
     [](CListO &list, const CTempDir &) {
       list.SetExpressionsStatus(true);
       list.SetDomainSearch(true);
       list.SetDomainSearchLen(5);
     }},
    {"host groups", MakeRich},
    {"host hash", MakeBig},
};

// The same changes on any list: additions both ways (plain and expression), removals
// (an entry, an expression), a new setting and a finishing sort.
void ChangeList(CListO &list, int round) {
  std::string r = std::to_string(round);
  ASSERT_TRUE(list.Add(Url("round" + r + ".example/*"), 2));
  ASSERT_TRUE(list.Add_1(Url("host.example/new" + r), 1 | kNot));
  ASSERT_TRUE(list.Add_1(Url("*.exp" + r + ".example/*"), 3));
  // On fixtures without these entries, the removals find nothing to remove.
  list.Remove(Url("host.example/*"), 1);
  list.Remove(Url("*.tracker.example/*"), 6 | kNot);
  list.SetDomainSearchLen(round);
  ASSERT_TRUE(list.FinAdd());
}

// The bytes the list writes for each category, both lists.
std::string Written(const CListO &list, const CTempDir &dir) {
  std::string all;
  for (int cat = 0; cat < 8; cat++)
    for (bool notList : {false, true}) {
      // Copy and original write to the same paths; each file is read right after it is written.
      std::string path = dir.File("w" + std::to_string(cat) + (notList ? "n" : "y"));
      EXPECT_TRUE(list.WriteFile(path.c_str(), notList, cat, false));
      all += std::to_string(cat) + (notList ? " not\n" : " yes\n") + CTempDir::Read(path);
    }
  return all;
}

template <class Copy>
void CopyAnswersAsTheOriginal() {
  for (const ListFixture &f : kListFixtures) {
    CTempDir dir;
    CListO original;
    f.make(original, dir);
    Copy copy;
    // Copy may be a CListSmall taking a CListO's content.
    ASSERT_TRUE(copy.CopyFrom(original)) << f.name;
    ASSERT_EQ(Snapshot(copy), Snapshot(original)) << f.name;
    EXPECT_EQ(Written(copy, dir), Written(original, dir)) << f.name;
    // The copy changes as the original would.
    for (int round = 0; round < 2; round++) {
      ChangeList(copy, round);
      ChangeList(original, round);
      ASSERT_EQ(Snapshot(copy), Snapshot(original)) << f.name << " " << round;
    }
    EXPECT_EQ(Written(copy, dir), Written(original, dir)) << f.name;
  }
}

TEST(ListOCopy, AnswersWalksWritesAndChangesAsTheOriginal) {
  CopyAnswersAsTheOriginal<CListO>();
}

TEST(ListOCopy, ASmallListCopiesAsWell) {
  CopyAnswersAsTheOriginal<CListSmall>();
}

TEST(ListOCopy, CopyAndOriginalAreIndependent) {
  for (const ListFixture &f : kListFixtures) {
    CTempDir dir;
    CListO original;
    f.make(original, dir);
    const std::string before = Snapshot(original);
    {
      CListO copy;
      ASSERT_TRUE(copy.CopyFrom(original)) << f.name;
      ChangeList(copy, 0);
      copy.SetExpressionsStatus(false);
      copy.SetDomainSearch(false);
      EXPECT_EQ(Snapshot(original), before) << f.name;
      const std::string copied = Snapshot(copy);
      ChangeList(original, 1);
      // Emptying the original must leave the copy's answers as they were.
      original.libera();
      EXPECT_EQ(Snapshot(copy), copied) << f.name;
      // The copy goes first: a block of the original's that it kept would be freed twice
      // or read after its free below.
    }
    ChangeList(original, 2);
    EXPECT_NE(Snapshot(original), before) << f.name;
  }
}

TEST(ListOCopy, ReplacesEverythingAndASmallListKeepsItsTrimming) {
  CTempDir dir;
  CListO rich, plain;
  MakeRich(rich, dir);
  Load(plain, dir, {{5, {"plain.example/*"}}});
  // Over a list with other entries and settings, nothing of them stays.
  ASSERT_TRUE(plain.CopyFrom(rich));
  EXPECT_EQ(Snapshot(plain), Snapshot(rich));
  // Copying a list from itself leaves it unchanged.
  ASSERT_TRUE(plain.CopyFrom(plain));
  EXPECT_EQ(Snapshot(plain), Snapshot(rich));
  CListO empty;
  ASSERT_TRUE(plain.CopyFrom(empty));
  EXPECT_EQ(Snapshot(plain), Snapshot(empty));
  // Copying from an empty list leaves nothing of the earlier entries or settings.
  EXPECT_FALSE(plain.MayHold());

  CListSmall small;
  ASSERT_TRUE(small.CopyFrom(rich));
  ASSERT_TRUE(small.Add(Url("more.example/*"), 2));
  ASSERT_TRUE(small.FinAdd());
  // A small list copied from a full one still trims at its next FinAdd.
  EXPECT_EQ(small.GetCapacity(), small.GetCount());
  EXPECT_EQ(small.GetPoolCapacity(), small.GetPoolUsed());
}

// Copies taken while another thread adds to the original each hold the original as it
// was between two additions: the first n added entries, none half-added. (Meant to be
// run under the thread sanitizer too.)
TEST(ListOCopy, CopiesTakenDuringChangesHoldWholeStates) {
  CTempDir dir;
  CListO original;
  Load(original, dir, {{1, {"base.example/*"}}});
  constexpr int kAdds = 300;
  // The writer adds 300 hosts in order, so a copy taken between additions holds exactly the first
  // seen of them.
  klvtest::CJoiningThread writer([&original] {
    for (int i = 0; i < kAdds; i++) original.Add_1(Url("t" + std::to_string(i) + ".example/"), 2);
  });
  for (int copies = 0; copies < 10000; copies++) {
    CListO copy;
    ASSERT_TRUE(copy.CopyFrom(original));
    // The one loaded base entry is subtracted, leaving the number of added hosts seen.
    const int seen = copy.GetCount() - 1;
    ASSERT_GE(seen, 0);
    ASSERT_LE(seen, kAdds);
    // The first, middle and last seen hosts must be found and the next one not; i is -1 when seen
    // is 0, so those rows are skipped.
    for (int i : {0, seen / 2, seen - 1, seen}) {
      if (i < 0) continue;
      ASSERT_EQ(Ask(copy, "t" + std::to_string(i) + ".example/").yes, i < seen ? "2" : "")
          << i << " of " << seen;
    }
    ASSERT_EQ(Ask(copy, "base.example/x").yes, "1");
    // Copying stops once every addition is seen, or after 10000 copies.
    if (seen == kAdds) break;
  }
  // Joining before the last copy lets it see the finished original.
  writer.Join();
  CListO last;
  ASSERT_TRUE(last.CopyFrom(original));
  EXPECT_EQ(Snapshot(last), Snapshot(original));
}

}  // namespace
