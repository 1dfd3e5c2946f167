#include "filter/rules/RuleURLBlock.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "filter/categories/CategorySet.h"
#include "filter/rules/DecisionTables.h"
#include "filter/rules/UsageCounters.h"
#include "foundation/system/Clock.h"

namespace {
CMask Cat(int i) {
  CMask m;
  m.Set(i);
  return m;
}

class UrlBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    auto categories = std::make_shared<CCategorySet>();
    categories->Create(3, 1);
    categories->SetCategory(0, "games");
    categories->SetCategory(1, "news");
    categories->SetCategory(2, "white");
    categories->AddType(2, CAT_WHITE);
    tables.categories = categories;
  }
  void TearDown() override { KlvResetClock(); }
  bool Check(const char *url, CMask cat = CMask(), const char *user = "u") {
    CRequest r(url, user, "1.2.3.4", nullptr, 0);
    r.SetTables(&tables);
    r.SetCat(cat);
    return block.Check(r);
  }
  bool Check(CUrlOcl &b, const char *url) {
    CRequest r(url, "fresh-user", "1.2.3.4", nullptr, 0);
    r.SetTables(&tables);
    r.SetCat(Cat(1));
    return b.Check(r);
  }
  klv::filter::CTableSet tables;
  CUrlOcl block;
};
}  // namespace

TEST_F(UrlBlock, EmptyBlockMatchesAnySplittableUrl) {
  EXPECT_TRUE(Check("http://a.example/x"));
  EXPECT_TRUE(Check("a.example"));
  EXPECT_FALSE(Check("http://:pw@host/"));  // cannot be split
  EXPECT_FALSE(Check("http:///path"));      // empty host
}

TEST_F(UrlBlock, NotListVetoesYesList) {
  block.AddYes("a.example/*");
  block.AddNot("a.example/private/*");
  EXPECT_TRUE(Check("http://a.example/index.html"));
  EXPECT_TRUE(Check("http://A.EXAMPLE/"));
  EXPECT_FALSE(Check("http://a.example/private/x"));
  EXPECT_FALSE(Check("http://b.example/"));
  block.AddCat(Cat(0));
  EXPECT_FALSE(Check("http://a.example/private/x", Cat(0)));  // nothing overrides the not-list
  EXPECT_TRUE(Check("http://b.example/", Cat(0)));  // categories are an alternative to the yes-list
}

TEST_F(UrlBlock, AddingAWildcardReplacesTheKeysItCovers) {
  block.AddYes("a.com/news/today");
  block.AddYes("a.com/news/sport");
  block.AddYes("a.com/news/*");
  EXPECT_EQ(block.GetYesCount(), 1);
  block.AddYes("a.com/news/today");  // covered: nothing changes
  EXPECT_EQ(block.GetYesCount(), 1);
  char out[1024];
  ASSERT_TRUE(block.GetYes(1, out));
  EXPECT_STREQ(out, "a.com/news/*");
  EXPECT_FALSE(block.GetYes(2, out));
  EXPECT_FALSE(block.AddYes("*"));             // gives no key
  EXPECT_TRUE(block.RemoveYes("a.com/news"));  // not the wildcard: nothing removed
  EXPECT_EQ(block.GetYesCount(), 1);
  EXPECT_TRUE(block.RemoveYes("a.com/news/*"));
  EXPECT_EQ(block.GetYesCount(), 0);
}

TEST_F(UrlBlock, UncategorizedFlag) {
  block.SetUncategorized(true);
  EXPECT_TRUE(Check("http://a.example/"));
  EXPECT_FALSE(Check("http://a.example/", Cat(1)));
}

TEST_F(UrlBlock, FileTypesIgnoreCaseAndTakeTheUrlsType) {
  block.AddFile("EXE");
  block.AddFile("zip");
  block.AddFile("exe");
  EXPECT_EQ(block.GetFileCount(), 2);
  char out[1024];
  ASSERT_TRUE(block.GetFile(1, out));
  EXPECT_STREQ(out, "exe");
  CRequest r("http://x.example/setup.EXE", "u", "", nullptr, 0);
  EXPECT_TRUE(block.Check(r));
  EXPECT_STREQ(r.filetype, "exe");
  EXPECT_FALSE(Check("http://x.example/"));
  // The type as the content sniffing sets it, in either case; bytes that only differ in
  // bit 5 without being letters are different bytes.
  CUrlOcl types;
  types.AddFile("Zip");
  types.AddFile("@at");
  types.AddFile("tar.gz");
  const struct {
    const char *type;
    bool listed;
  } cases[] = {{"ZIP", true},    {"zip", true},    {"zIp", true},  {"zi", false},
               {"zipx", false},  {"jip", false},   {"`at", false}, {"@AT", true},
               {"TAR.GZ", true}, {"tar.g", false}, {"", false}};
  for (const auto &c : cases) EXPECT_EQ(types.CheckFile(c.type), c.listed) << c.type;
  EXPECT_TRUE(block.RemoveFile("ZIP"));
  EXPECT_FALSE(block.RemoveFile("zip"));
  block.AddCat(Cat(1));
  EXPECT_TRUE(Check("http://x.example/", Cat(1)));            // categories as the alternative
  EXPECT_FALSE(Check("http://x.example/", Cat(1) | Cat(2)));  // a white category refuses
}

TEST_F(UrlBlock, HourQuotaIsUsedUpAtTheLimit) {
  // 13:00 on a weekday, after the daily restart at 12:30.
  KlvSetClock(1678712400);
  const char *user = "quota-user";
  g_Service.Write(user, user);
  block.AddHourMax("2");
  long used = 0;
  while (used < 7199) {
    KlvAdvanceClock(used + 299 <= 7199 ? 299 : 7199 - used);
    g_Service.Write(user, user);
    g_Service.getPeticion(user, &used);
  }
  ASSERT_EQ(used, 7199);
  EXPECT_TRUE(block.CheckHourMax(user));
  EXPECT_FALSE(Check("http://a.example/", CMask(), user));
  KlvAdvanceClock(1);
  g_Service.Write(user, user);
  EXPECT_FALSE(block.CheckHourMax(user));
  EXPECT_TRUE(Check("http://a.example/", CMask(), user));
  EXPECT_FALSE(Check("http://a.example/", CMask(), "fresh-user"));

  block.AddHourMax("abc");  // no leading digits: 0 hours, used up at once
  EXPECT_TRUE(Check("http://a.example/", CMask(), "fresh-user"));
  char out[1024];
  ASSERT_TRUE(block.GetHourMax(out));
  EXPECT_STREQ(out, "abc");
  block.RemoveHourMax();
  EXPECT_FALSE(block.GetHourMax(out));
  EXPECT_TRUE(block.CheckHourMax(user));
}

TEST_F(UrlBlock, QuotaFromTheRequestsOwnCountAnswersAsTheCounters) {
  // A decision keeps the seconds its count gave in the request; the block must answer
  // with them as it does when it asks the counters, on both sides of the quota.
  KlvSetClock(1678712400);  // 13:00 on a weekday, after the daily restart at 12:30
  const char *user = "kept-user";
  block.AddHourMax("1");
  long total = 0;
  for (int step = 0; step < 16; ++step) {
    KlvAdvanceClock(step == 0 ? 0 : 299);
    long seconds = -1;
    g_Service.Write(user, user, &seconds);
    total = seconds;
    for (const char *url : {"http://a.example/", "http://b.example/x.exe"}) {
      CRequest asking(url, user, "1.2.3.4", nullptr, 0);
      CRequest kept(url, user, "1.2.3.4", nullptr, 0);
      kept.KeepCountedSeconds(seconds);
      EXPECT_EQ(block.Check(kept), block.Check(asking)) << url << " after " << seconds;
      EXPECT_EQ(block.CheckHourMax(kept), block.CheckHourMax(user));
    }
  }
  ASSERT_GE(total, 3600);  // the quota was crossed
  EXPECT_TRUE(Check("http://a.example/", CMask(), user));

  // Another user's request forgets the seconds kept for the first one.
  CRequest renamed("http://a.example/", user, "1.2.3.4", nullptr, 0);
  renamed.KeepCountedSeconds(total);
  EXPECT_TRUE(block.Check(renamed));
  renamed.SetUser("another-user");
  EXPECT_FALSE(block.Check(renamed));
}

TEST_F(UrlBlock, EmptyBlockStillNeedsAKeyAndTakesTheUrlsType) {
  // A block that names nothing answers from the split alone; it must still refuse a URL
  // that splits without giving a key, and still give the request the URL's file type.
  struct Case {
    const char *url;
    const char *typeBefore;  // the request's file type before the check
    bool match;
    const char *typeAfter;
  } cases[] = {
      {"http://a.example/setup.EXE", "", true, "exe"},
      {"http://a.example/setup.exe", "pdf", true, "pdf"},  // a type already set is kept
      {"http://%20host/setup.exe", "", false, "exe"},      // splits, gives no key
      {"http://:pw@host/setup.exe", "", false, ""},        // cannot be split
      {"http://a.example/", "", true, ""},
  };
  for (bool configuredThenEmptied : {false, true}) {
    if (configuredThenEmptied) {
      block.AddCat(Cat(0));
      block.RemoveCat(Cat(0));
    }
    for (const Case &k : cases) {
      CRequest r(k.url, "u", "1.2.3.4", nullptr, 0);
      if (k.typeBefore[0]) r.SetFileType(k.typeBefore);
      EXPECT_EQ(block.Check(r), k.match) << k.url;
      EXPECT_STREQ(r.filetype, k.typeAfter) << k.url;
    }
  }
}

TEST_F(UrlBlock, EveryCriterionCountsUntilItIsRemoved) {
  // Each criterion alone refuses the request below while it is set; once removed, the
  // block names nothing again and holds. A second criterion kept must still count.
  KlvSetClock(1678712400);  // 13:00 on a weekday, after the daily restart at 12:30
  struct Case {
    const char *name;
    void (*add)(CUrlOcl &);
    void (*remove)(CUrlOcl &);
  } cases[] = {
      {"yes", [](CUrlOcl &b) { b.AddYes("a.example/*"); },
       [](CUrlOcl &b) { b.RemoveYes("a.example/*"); }},
      {"not", [](CUrlOcl &b) { b.AddNot("b.example/*"); },
       [](CUrlOcl &b) { b.RemoveNot("b.example/*"); }},
      {"uncategorized", [](CUrlOcl &b) { b.SetUncategorized(true); },
       [](CUrlOcl &b) { b.SetUncategorized(false); }},
      {"file", [](CUrlOcl &b) { b.AddFile("exe"); }, [](CUrlOcl &b) { b.RemoveFile("EXE"); }},
      {"all files", [](CUrlOcl &b) { b.AddFile("zip"); }, [](CUrlOcl &b) { b.RemoveAllFile(); }},
      {"category", [](CUrlOcl &b) { b.AddCat(Cat(0)); }, [](CUrlOcl &b) { b.RemoveCat(Cat(0)); }},
      {"quota", [](CUrlOcl &b) { b.AddHourMax("1"); }, [](CUrlOcl &b) { b.RemoveHourMax(); }},
  };
  const char *url = "http://b.example/page.html";  // of category 1, with quota left
  for (const Case &first : cases) {
    for (const Case &second : cases) {
      if (first.remove == cases[4].remove && second.add == cases[3].add)
        continue;  // that removes both
      CUrlOcl b;
      EXPECT_TRUE(Check(b, url)) << first.name;
      first.add(b);
      EXPECT_FALSE(Check(b, url)) << first.name;
      second.add(b);
      first.remove(b);
      bool same = &first == &second;
      EXPECT_EQ(Check(b, url), same) << first.name << " then " << second.name;
      second.remove(b);
      EXPECT_TRUE(Check(b, url)) << first.name << " then " << second.name;
    }
  }
}

// ---- copies ----

namespace {
// The block as its getters give it, and whether it holds for requests that each meet
// one criterion (and a user without usage, so that a quota is not used up).
std::string Describe(CUrlOcl &b) {
  std::string s = "yes " + std::to_string(b.GetYesCount()) + " not " +
                  std::to_string(b.GetNotCount()) + " files " + std::to_string(b.GetFileCount()) +
                  (b.GetUncategorized() ? " uncat" : "") + " cat " +
                  std::to_string(b.GetCat().First()) + "\n";
  char out[1024];
  for (int n = 1; b.GetYes(n, out); n++) s += std::string("y ") + out + "\n";
  for (int n = 1; b.GetNot(n, out); n++) s += std::string("n ") + out + "\n";
  for (int n = 1; b.GetFile(n, out); n++) s += std::string("f ") + out + "\n";
  if (b.GetHourMax(out)) s += std::string("q ") + out + "\n";
  const struct {
    const char *url;
    int cat;
  } cases[] = {
      {"http://a.example/x", 1},      {"http://a.example/private/x", 1},
      {"http://w.ads.example/", 1},   {"http://c.example/page", 1},
      {"http://c.example/page/x", 1}, {"http://b.example/setup.EXE", 1},
      {"http://b.example/", 0},       {"http://b.example/", -1},
      {"http://b.example/", 1},       {"http://new.example/", 1},
  };
  for (const auto &c : cases) {
    CRequest r(c.url, "copy-user", "1.2.3.4", nullptr, 0);
    r.SetCat(c.cat >= 0 ? Cat(c.cat) : CMask());
    s += b.Check(r) ? "1" : "0";
  }
  return s;
}

void MakeFullBlock(CUrlOcl &b) {
  ASSERT_TRUE(b.AddYes("a.example/*"));
  ASSERT_TRUE(b.AddYes("*.ads.example/*"));
  ASSERT_TRUE(b.AddYes("c.example/page"));
  ASSERT_TRUE(b.AddNot("a.example/private/*"));
  ASSERT_TRUE(b.AddCat(Cat(0)));
  ASSERT_TRUE(b.AddFile("EXE"));
  ASSERT_TRUE(b.AddFile("zip"));
  ASSERT_TRUE(b.AddHourMax("2"));  // not used up by a user without usage
  b.SetUncategorized(true);
}

void ChangeBlock(CUrlOcl &b) {
  ASSERT_TRUE(b.AddYes("new.example/*"));
  ASSERT_TRUE(b.RemoveYes("*.ads.example/*"));
  ASSERT_TRUE(b.RemoveNot("a.example/private/*"));
  ASSERT_TRUE(b.RemoveCat(Cat(0)));
  ASSERT_TRUE(b.RemoveFile("exe"));
  ASSERT_TRUE(b.AddHourMax("0"));  // used up at once: the block holds
  b.SetUncategorized(false);
}
}  // namespace

TEST_F(UrlBlock, CopyChecksAndReadsBackAsTheOriginal) {
  MakeFullBlock(block);
  CUrlOcl copy(block);
  EXPECT_EQ(Describe(copy), Describe(block));
  ChangeBlock(copy);
  ChangeBlock(block);
  EXPECT_EQ(Describe(copy), Describe(block));
  CUrlOcl empty, emptyCopy(empty);
  EXPECT_EQ(Describe(emptyCopy), Describe(empty));
}

TEST_F(UrlBlock, CopyAndOriginalChangeAlone) {
  MakeFullBlock(block);
  const std::string before = Describe(block);
  {
    CUrlOcl copy(block);
    ChangeBlock(copy);
    EXPECT_NE(Describe(copy), before);
    EXPECT_EQ(Describe(block), before);
    const std::string copied = Describe(copy);
    ChangeBlock(block);
    ASSERT_TRUE(block.RemoveYes("a.example/*"));
    ASSERT_TRUE(block.RemoveAllFile());
    ASSERT_TRUE(block.RemoveHourMax());
    EXPECT_EQ(Describe(copy), copied);
  }
  EXPECT_NE(Describe(block), before);
}
