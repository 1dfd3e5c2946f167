/*
 * Exercises CPerfiles, the ordered rule set kept in etc/kelvane.conf under the install directory.
 * Load parses the file and replaces the rules in force only when the whole file parses; Store and
 * Save write the rules back in the layout of kFull. Allow names the first rule that matches a
 * request and returns 1 to allow or 0 to deny. Edit calls such as AddCategoryToRule change one
 * rule and rewrite the file, while Read and Install split loading into parsing against a chosen
 * category set and swapping the result in.
 */
#include "filter/rules/Perfiles.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "filter/categories/CategorySet.h"
#include "filter/rules/DecisionTables.h"
#include "foundation/system/ProgramSettings.h"
#include "tests/support/InstallDir.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/TempDir.h"

namespace {
// Every block kind, in the layout Store writes.
const char kFull[] =
    "rule R0\n{\n\taction deny\n"
    "\tip\n\t{\n\t\t10.0.0.1\n\t\t10.0.0.5-10.0.0.9\n\t}\n"
    "\tuser\n\t{\n\t\talice\n\t\tbob smith\n\t}\n"
    "\tgroup\n\t{\n\t\tstaff\n\t}\n"
    "\tday\n\t{\n\t\tsun\n\t\tmon\n\t\tsat\n\t}\n"
    "\thour\n\t{\n\t\t08:00-12:00\n\t\t13:00-17:30\n\t}\n"
    "\turl\n\t{\n"
    "\t\tyes\n\t\t{\n\t\t\ta.example/*\n\t\t\tb.example/page\n\t\t}\n"
    "\t\tnot\n\t\t{\n\t\t\ta.example/private/*\n\t\t}\n"
    "\t\tcat\n\t\t{\n\t\t\tgames\n\t\t\tporn\n\t\t}\n"
    "\t\tuncategorized on\n"
    "\t\tfile\n\t\t{\n\t\t\texe\n\t\t\tzip\n\t\t}\n"
    "\t\thour\n\t\t{\n\t\t\t2\n\t\t}\n"
    "\t}\n}\n\n"
    "rule R1\n{\n\taction allow\n}\n\n";

// R0 denies only the category games; R1 names no criterion, so it matches every request and allows
// it.
const char kDenyGamesAllowAll[] =
    "rule R0\n{\n\taction deny\n\turl\n\t{\n\t\tcat\n\t\t{\n\t\t\tgames\n\t\t}\n\t}\n}\n\n"
    "rule R1\n{\n\taction allow\n}\n\n";

// Each test gets its own temporary install directory. Members are built in declaration order, so
// categories exists before set and tables take it.
class Perfiles : public ::testing::Test {
 protected:
  // These indexes fix the masks used below: Cat(0) is games, Cat(1) is news and Cat(2) is porn.
  static std::shared_ptr<CCategorySet> MakeCategories() {
    auto categories = std::make_shared<CCategorySet>();
    categories->Create(3, 1);
    categories->SetCategory(0, "games");
    categories->SetCategory(1, "news");
    categories->SetCategory(2, "porn");
    return categories;
  }
  void SetUp() override {
    // The rules file lives in etc, and that folder must exist before any Store can write there.
    mkdir(dir.File("etc").c_str(), 0755);
    // Requests decided through Decide read these tables, so their category set is the one the
    // rules were read against.
    tables.categories = categories;
  }
  std::string Path() const { return dir.File("etc/kelvane.conf"); }
  void WriteRules(const std::string &text) { dir.Write("etc/kelvane.conf", text); }
  std::string ReadRules() const { return CTempDir::Read(Path()); }
  std::string Decide(const char *url, CMask cat, int *allow) {
    CRequest r(url, "u", "10.0.0.1", nullptr, 0);
    r.SetTables(&tables);
    r.SetCat(cat);
    char name[1024];
    *allow = set.Allow(r, name);
    return name;
  }
  std::string Names() {
    std::string all;
    char name[1024];
    // Rule indexes start at 1, and the first index with no rule ends the list.
    for (int n = 1; set.GetOptionByIndex(n, name); ++n) all += std::string(name) + ",";
    return all;
  }

  CTempDir dir;
  // The rules path follows this install directory, and Set can point it elsewhere.
  CScopedInstallDir install{dir.Path()};
  std::shared_ptr<CCategorySet> categories = MakeCategories();
  klv::filter::CTableSet tables;
  CPerfiles set{categories};
};

// A mask with only category i set.
CMask Cat(int i) {
  CMask m;
  m.Set(i);
  return m;
}
// Store expects the rule set's own lock, which only the set takes; the test runs alone.
bool StoreUnlocked(CPerfiles &set) KLV_NO_THREAD_SAFETY_ANALYSIS {
  return set.Store();
}
}  // namespace

TEST_F(Perfiles, LoadThenStoreGivesTheSameFile) {
  WriteRules(kFull);
  ASSERT_TRUE(set.Load());
  EXPECT_EQ(Names(), "R0,R1,");
  ASSERT_TRUE(StoreUnlocked(set));
  // Store writes back exactly what Load read, so kFull is the very layout Store produces.
  EXPECT_EQ(ReadRules(), kFull);
  char v[1024];
  // Entries count from 1. The days sun, mon, sat give mon at 2, and the categories games, porn
  // give porn at 2 and nothing at 3.
  ASSERT_TRUE(set.GetDayFromOption("R0", 2, v));
  EXPECT_STREQ(v, "mon");
  ASSERT_TRUE(set.GetCategoryFromOption("R0", 2, v));
  EXPECT_STREQ(v, "porn");
  EXPECT_FALSE(set.GetCategoryFromOption("R0", 3, v));
  bool on = false;
  ASSERT_TRUE(set.GetUncategorizedFromRule("R0", on));
  EXPECT_TRUE(on);
}

TEST_F(Perfiles, DenyOneCategoryThenAllowAll) {
  int allow = -1;
  // With no rules loaded, the request is allowed and the name is "-".
  EXPECT_EQ(Decide("http://x.example/", Cat(0), &allow), "-");  // empty set
  EXPECT_EQ(allow, 1);
  WriteRules(kDenyGamesAllowAll);
  ASSERT_TRUE(set.Load());
  EXPECT_EQ(Decide("http://games.example/", Cat(0), &allow), "R0");
  EXPECT_EQ(allow, 0);
  EXPECT_EQ(Decide("http://news.example/", Cat(1), &allow), "R1");
  EXPECT_EQ(allow, 1);
  // An empty mask matches no cat block, so R0 passes it over and R1 allows it.
  EXPECT_EQ(Decide("http://plain.example/", CMask(), &allow), "R1");
  EXPECT_EQ(allow, 1);
}

TEST_F(Perfiles, AUrlNoRuleCanUseFallsToTheDefaultAndStillGivesItsType) {
  // Every rule needs a URL that splits and gives a key, whether or not it names a URL
  // criterion; the set asks once. The URL's file type reaches the request whenever a rule
  // is asked, and only then.
  const char kRules[] =
      "rule Exe\n{\n\taction deny\n\turl\n\t{\n\t\tfile\n\t\t{\n\t\t\texe\n\t\t}\n\t}\n}\n\n"
      "rule Anyone\n{\n\taction deny\n\tip\n\t{\n\t\t10.0.0.1\n\t}\n}\n\n";
  struct Case {
    bool rules;
    const char *url;
    const char *name;
    int allow;
    const char *type;
  } cases[] = {
      {false, "http://a.example/setup.exe", "-", 1, ""},
      {true, "http://a.example/setup.exe", "Exe", 0, "exe"},
      {true, "http://a.example/page.html", "Anyone", 0, "html"},
      {true, "http://%20host/setup.exe", "-", 1, "exe"},  // splits, gives no key
      {true, "http://:pw@host/setup.exe", "-", 1, ""},    // cannot be split
      {true, "http:///setup.exe", "-", 1, ""},            // empty host
  };
  // Each case rewrites and reloads the file, so no case sees another case's rules.
  for (const Case &k : cases) {
    WriteRules(k.rules ? kRules : "");
    ASSERT_TRUE(set.Load());
    CRequest r(k.url, "u", "10.0.0.1", nullptr, 0);
    char name[1024];
    EXPECT_EQ(set.Allow(r, name), k.allow) << k.url;
    EXPECT_STREQ(name, k.name) << k.url;
    // A URL that cannot be split leaves the file type empty, and so does any request when no rule
    // exists. "%20host" does split, so its type is set even though no rule can use it.
    EXPECT_STREQ(r.filetype, k.type) << k.url;
  }
}

TEST_F(Perfiles, MalformedFilesLeaveThePreviousRulesInForce) {
  // Opens rule A without its closing brace, so each case appends one block and then the close.
  const std::string allowAll = "rule A\n{\n\taction allow\n";
  struct Case {
    const char *what;
    std::string text;
  } cases[] = {
      {"final brace without line feed", "rule X\n{\n\taction deny\n}"},
      {"duplicate name", "rule X\n{\n\taction deny\n}\n\nrule X\n{\n\taction deny\n}\n"},
      {"empty block", "rule X\n{\n\taction deny\n\tuser\n\t{\n\t}\n}\n"},
      {"refused address", allowAll + "\tip\n\t{\n\t\t300.1.1.1\n\t}\n}\n"},
      {"refused day", allowAll + "\tday\n\t{\n\t\tmoonday\n\t}\n}\n"},
      {"refused window", allowAll + "\thour\n\t{\n\t\t10:00-09:00\n\t}\n}\n"},
      {"unknown block", allowAll + "\tweekday\n\t{\n\t\tmon\n\t}\n}\n"},
      {"unknown url sub-block", allowAll + "\turl\n\t{\n\t\tsite\n\t\t{\n\t\t\tx\n\t\t}\n\t}\n}\n"},
      {"empty url block", allowAll + "\turl\n\t{\n\t}\n}\n"},
      {"missing action", "rule X\n{\n\tip\n\t{\n\t\t1.1.1.1\n\t}\n}\n"},
      {"bad action", "rule X\n{\n\taction maybe\n}\n"},
      {"missing brace", "rule X\n\taction deny\n}\n"},
      {"missing name", "rule\n{\n\taction deny\n}\n"},
      {"head word", "rules X\n{\n\taction deny\n}\n"},
      {"cut off inside a rule", allowAll + "\tuser\n\t{\n\t\tbob\n"},
      {"head without rule", "rule X\n"},
      {"one unended line", "rule X {"},
      {"over-long line", allowAll + "\tuser\n\t{\n\t\t" + std::string(1100, 'u') + "\n\t}\n}\n"},
  };
  // Known rules are loaded first, so each refused load can be checked against them.
  WriteRules(kDenyGamesAllowAll);
  ASSERT_TRUE(set.Load());
  for (const auto &c : cases) {
    WriteRules(c.text);
    // Each text fails as a whole. "final brace without line feed" differs from the loadable
    // "closing line ends the file" only by the last line feed.
    EXPECT_FALSE(set.Load()) << c.what;
    EXPECT_EQ(Names(), "R0,R1,") << c.what;
    int allow = -1;
    // The previous R0 still denies games.
    EXPECT_EQ(Decide("http://games.example/", Cat(0), &allow), "R0") << c.what;
    EXPECT_EQ(allow, 0) << c.what;
  }
  // A missing file also fails the load and keeps the rules.
  unlink(Path().c_str());
  EXPECT_FALSE(set.Load());
  EXPECT_EQ(Names(), "R0,R1,");
}

TEST_F(Perfiles, LayoutVariantsThatLoad) {
  struct Case {
    const char *what;
    const char *text;
    const char *names;
  } cases[] = {
      {"empty file", "", ""},
      {"blank lines only", "\n  \n\t\n", ""},
      {"indented head and blank lines",
       "\n\nrule A\n{\n\taction deny\n}\n\n   rule B\n\n{\n\tactions allowed\n}\n", "A,B,"},
      {"closing line ends the file", "rule A\n{\n\taction deny\n}\n", "A,"},
  };
  // Blank lines, an indented head and a blank line between head and brace are all accepted.
  for (const auto &c : cases) {
    WriteRules(c.text);
    EXPECT_TRUE(set.Load()) << c.what;
    EXPECT_EQ(Names(), c.names) << c.what;
  }
  // The line "actions allowed" is accepted, yet B stays a deny rule (0), whereas "action maybe" is
  // refused.
  EXPECT_EQ(set.GetOptionAction("B"), 0);
}

TEST_F(Perfiles, MissingCategoryRulesAreCleanedUp) {
  WriteRules(
      "rule A\n{\n\taction deny\n\turl\n\t{\n\t\tcat\n\t\t{\n\t\t\tgone\n\t\t}\n\t}\n}\n\n"
      "rule B\n{\n\taction deny\n\turl\n\t{\n\t\tcat\n\t\t{\n\t\t\tgone\n\t\t}\n\t}\n}\n\n"
      "rule C\n{\n\taction deny\n\turl\n\t{\n\t\tcat\n\t\t{\n\t\t\tgone\n\t\t\tnews\n\t\t}\n\t}\n}"
      "\n\nrule D\n{\n\taction allow\n}\n");
  // "gone" is not among the fixture's categories: A and B name only it, and C names it beside
  // news.
  ASSERT_TRUE(set.Load());
  // The load keeps such rules and marks them.
  EXPECT_TRUE(set.GetCatInexistenteFromOption("A"));
  EXPECT_FALSE(set.GetCatInexistenteFromOption("D"));
  // Two rules name nothing but missing categories, so they are removed; C loses only "gone", and
  // the file is rewritten to match.
  EXPECT_EQ(klv::filter::RemoveRulesOfMissingCategories(set), 2);
  EXPECT_EQ(Names(), "C,D,");
  EXPECT_EQ(ReadRules(),
            "rule C\n{\n\taction deny\n\turl\n\t{\n\t\tcat\n\t\t{\n\t\t\tnews\n\t\t}\n\t}\n}\n\n"
            "rule D\n{\n\taction allow\n}\n\n");
}

TEST_F(Perfiles, ReadAgainstAnotherSetThenInstall) {
  const char kRules[] =
      "rule A\n{\n\taction deny\n\turl\n\t{\n\t\tcat\n\t\t{\n\t\t\tgone\n\t\t}\n\t}\n}\n\n"
      "rule B\n{\n\taction deny\n\turl\n\t{\n\t\tcat\n\t\t{\n\t\t\tporn\n\t\t}\n\t}\n}\n\n"
      "rule C\n{\n\taction allow\n}\n";
  // Starts at the offset of "rule B" within kRules, so only B and C are loaded.
  WriteRules(kRules + strlen(kRules) - strlen(strstr(kRules, "rule B")));
  ASSERT_TRUE(set.Load());
  WriteRules(kRules);
  // The categories about to come into force: "porn" moves to index 0, "gone" exists.
  CCategorySet next;
  next.Create(2, 1);
  next.SetCategory(0, "porn");
  next.SetCategory(1, "gone");
  CPerfiles::CRuleList rules;
  // Read parses the file against next without touching the rules in force.
  ASSERT_TRUE(CPerfiles::Read(next, rules));
  // Every category the file names exists in next, so nothing is dropped.
  EXPECT_EQ(CPerfiles::DropRulesOfMissingCategories(rules), 0);
  ASSERT_EQ(rules.size(), 3u);
  // Nothing changes before the install.
  int allow = 0;
  EXPECT_EQ(Decide("http://x.example/", Cat(2), &allow), "B");
  // Install swaps the lists: the rules just read go into force, and rules receives the two that
  // were in force.
  set.Install(rules);
  EXPECT_EQ(rules.size(), 2u);  // the rules that were in force
  // Against next, porn is bit 0, so Cat(0) now reaches B; bit 2 names nothing in next, so it falls
  // through to C.
  EXPECT_EQ(Decide("http://x.example/", Cat(0), &allow), "B");
  EXPECT_EQ(allow, 0);
  EXPECT_EQ(Decide("http://x.example/", Cat(2), &allow), "C");
  // Read against the set in force, the rule naming a missing category alone is dropped
  // from what is read (as RemoveRulesOfMissingCategories drops it from the rules in force).
  CPerfiles::CRuleList again;
  // Against the fixture's set "gone" is missing, so A alone is dropped.
  ASSERT_TRUE(CPerfiles::Read(*categories, again));
  EXPECT_EQ(CPerfiles::DropRulesOfMissingCategories(again), 1);
  set.Install(again);
  EXPECT_EQ(Names(), "B,C,");
  EXPECT_TRUE(set.Save());
  EXPECT_EQ(ReadRules(),
            "rule B\n{\n\taction deny\n\turl\n\t{\n\t\tcat\n\t\t{\n\t\t\tporn\n\t\t}\n\t}\n}\n\n"
            "rule C\n{\n\taction allow\n}\n\n");
  // A malformed file reads nothing and leaves what the caller holds.
  WriteRules("rule A\n{\n");
  CPerfiles::CRuleList none;
  // A cut-off file fails, and the list passed in stays empty.
  EXPECT_FALSE(CPerfiles::Read(*categories, none));
  EXPECT_TRUE(none.empty());
}

TEST_F(Perfiles, DayWords) {
  // Day words are accepted as three-letter or full names in any case, and stored as three
  // lowercase letters.
  EXPECT_TRUE(set.AddDayToRule("R", "Mon"));
  EXPECT_TRUE(set.AddDayToRule("R", "monday"));
  EXPECT_TRUE(set.AddDayToRule("R", "TUESDAY"));
  // A refused word creates no rule, so S never appears.
  EXPECT_FALSE(set.AddDayToRule("S", "xyz"));
  EXPECT_FALSE(set.AddDayToRule("S", "mo"));
  EXPECT_EQ(Names(), "R,");
  // Removal compares against the stored lowercase word, so "Mon" finds nothing.
  EXPECT_FALSE(set.RemoveDayFromRule("R", "Mon"));  // compared with case
  EXPECT_FALSE(set.RemoveDayFromRule("R", "xyz"));
  char v[1024];
  ASSERT_TRUE(set.GetDayFromOption("R", 1, v));
  EXPECT_STREQ(v, "mon");
  EXPECT_TRUE(set.RemoveDayFromRule("R", "mon"));
  ASSERT_TRUE(set.GetDayFromOption("R", 1, v));
  EXPECT_STREQ(v, "tue");
  // Only tue is left once mon is removed.
  EXPECT_FALSE(set.GetDayFromOption("R", 2, v));
  EXPECT_FALSE(set.RemoveDayFromRule("nope", "tue"));
}

TEST_F(Perfiles, AddingCreatesADenyRuleFirst) {
  // An unknown category is refused before any rule is made.
  EXPECT_FALSE(set.AddCategoryToRule("R", "unknown"));
  EXPECT_EQ(Names(), "");
  EXPECT_FALSE(set.RemoveCategoryFromRule("R", "games"));  // no such rule
  // Unlike the category, the address is checked only after the rule has been made.
  EXPECT_FALSE(set.AddIpToRule("R", "300.1.1.1"));
  EXPECT_EQ(Names(), "R,");  // the new rule stays, empty and denying
  EXPECT_EQ(set.GetOptionAction("R"), 0);
  // The category name is matched without regard to case and stored lowercase, as the file check
  // shows.
  EXPECT_TRUE(set.AddCategoryToRule("R", "NEWS"));
  EXPECT_FALSE(set.RemoveCategoryFromRule("R", "unknown"));
  EXPECT_EQ(ReadRules(),
            "rule R\n{\n\taction deny\n\turl\n\t{\n\t\tcat\n\t\t{\n\t\t\tnews\n\t\t}\n\t}\n}\n\n");
  EXPECT_TRUE(set.CategoryInUse(Cat(1)));
  EXPECT_FALSE(set.CategoryInUse(Cat(0)));
  EXPECT_TRUE(set.RemoveCategoryFromRule("R", "news"));
  EXPECT_FALSE(set.CategoryInUse(Cat(1)));

  // Users are trimmed and lowercased, so "  Bob Smith\t\n" is stored as "bob smith".
  EXPECT_TRUE(set.AddUserToRule("R", "  Bob Smith\t\n"));
  char v[1024];
  ASSERT_TRUE(set.GetUserFromOption("R", 1, v));
  EXPECT_STREQ(v, "bob smith");
  EXPECT_TRUE(set.AddPeriodToRule("R", "09:00-10:00"));
  // A period is removed only by its whole text.
  EXPECT_FALSE(set.RemovePeriodFromRule("R", "09:00"));
  EXPECT_TRUE(set.RemovePeriodFromRule("R", "09:00-10:00"));
  EXPECT_TRUE(set.AddHourMaxToRule("R", "3"));
  // A second quota replaces the first.
  EXPECT_TRUE(set.AddHourMaxToRule("R", "4"));
  ASSERT_TRUE(set.GetHourMaxFromOption("R", v));
  EXPECT_STREQ(v, "4");
  EXPECT_TRUE(set.RemoveHourMaxFromRule("R"));
  // Removing a quota that is already gone still returns true.
  EXPECT_TRUE(set.RemoveHourMaxFromRule("R"));
  EXPECT_FALSE(set.GetHourMaxFromOption("R", v));
}

TEST_F(Perfiles, UnsafeNamesAndValuesNeverReachTheFile) {
  ASSERT_TRUE(set.AddUserToRule("R", "alice"));
  std::string before = ReadRules();
  // Every call runs while the array is being built, in order, and each one must refuse. The group
  // value is split into two literals so that \x01 does not absorb the hex letters "aff" that
  // follow.
  struct Case {
    const char *what;
    bool ok;
  } cases[] = {
      {"blank in name", set.AddUserToRule("my rule", "bob")},
      {"tab in name", set.AddUserToRule("my\trule", "bob")},
      {"line feed in name", set.AddUserToRule("x\nrule y", "bob")},
      {"brace in name", set.AddUserToRule("x{", "bob")},
      {"hash in name", set.AddUserToRule("x#", "bob")},
      {"empty name", set.AddUserToRule("", "bob")},
      {"line feed in user", set.AddUserToRule("R", "bob\n}\nrule Z\n{\n\taction allow\n")},
      {"closing brace in user", set.AddUserToRule("R", "}")},
      {"control char in group", set.AddGroupToRule("R",
                                                   "st\x01"
                                                   "aff")},
      {"line feed in url", set.AddUrlYesToRule("R", "a.example/\nx")},
      {"blank in url", set.AddUrlNotToRule("R", "a.example/ b")},
      {"brace in file", set.AddFileToRule("R", "ex}e")},
      {"blank in quota", set.AddHourMaxToRule("R", "1 2")},
      {"over-long url", set.AddUrlYesToRule("R", std::string(1100, 'a').c_str())},
      {"rename to a name with blank", set.ChangeOptionName("R", "a b")},
  };
  for (const auto &c : cases) EXPECT_FALSE(c.ok) << c.what;
  // No refused call made a rule or touched the file.
  EXPECT_EQ(Names(), "R,");
  EXPECT_EQ(ReadRules(), before);
}

TEST_F(Perfiles, NamesOrderAndActions) {
  for (const char *r : {"R0", "R1", "R3"}) ASSERT_TRUE(set.AddUserToRule(r, "u"));
  char name[1024];
  // R2 is free but is not reused; the new name is R4.
  ASSERT_TRUE(set.GetNewOptionName(name));
  EXPECT_STREQ(name, "R4");
  // Renaming a rule that does not exist counts as success.
  EXPECT_TRUE(set.ChangeOptionName("nope", "X"));  // nothing to rename
  // A rename onto an existing name is refused.
  EXPECT_FALSE(set.ChangeOptionName("R0", "R1"));
  EXPECT_TRUE(set.ChangeOptionName("R3", "R2"));
  EXPECT_EQ(Names(), "R0,R1,R2,");

  // The file is removed so that the no-op moves can show they rewrite nothing.
  unlink(Path().c_str());
  EXPECT_TRUE(set.OptionSubir("R0"));  // first: no change, no rewrite
  EXPECT_TRUE(set.OptionBajar("R2"));
  // Nothing recreated the file, so it reads as empty.
  EXPECT_EQ(CTempDir::Read(Path()), "");
  EXPECT_FALSE(set.OptionSubir("nope"));
  EXPECT_TRUE(set.OptionSubir("R2"));
  EXPECT_EQ(Names(), "R0,R2,R1,");
  // A move that changes the order rewrites the file in the new order.
  EXPECT_NE(ReadRules().find("rule R2\n{\n\taction deny\n\tuser\n\t{\n\t\tu\n\t}\n}\n\nrule R1"),
            std::string::npos);
  EXPECT_TRUE(set.OptionBajar("R0"));
  EXPECT_EQ(Names(), "R2,R0,R1,");

  EXPECT_TRUE(set.SetOptionAction("R1", true));
  EXPECT_EQ(set.GetOptionAction("R1"), 1);
  EXPECT_FALSE(set.SetOptionAction("nope", true));
  // An absent rule reports action 0, the deny value.
  EXPECT_EQ(set.GetOptionAction("nope"), 0);
  EXPECT_TRUE(set.RemoveOption("R0"));
  EXPECT_FALSE(set.RemoveOption("R0"));
  EXPECT_EQ(Names(), "R2,R1,");
  // Index 0 comes before the first rule, and 3 is past the last of the two.
  EXPECT_FALSE(set.GetOptionByIndex(0, name));
  EXPECT_FALSE(set.GetOptionByIndex(3, name));
}

TEST_F(Perfiles, StoreFailureIsReported) {
  ASSERT_TRUE(set.AddUserToRule("R", "alice"));
  install.Set(dir.File("missing"));  // no etc folder there
  // Storing fails for want of the etc folder, and the call reports the failure.
  EXPECT_FALSE(set.AddUserToRule("R", "bob"));
  char v[1024];
  EXPECT_TRUE(set.GetUserFromOption("R", 2, v));  // the change stays in memory
  EXPECT_FALSE(StoreUnlocked(set));
}

TEST_F(Perfiles, DecisionsDuringReloadsSeeOneWholeSet) {
  const std::string good = kDenyGamesAllowAll;
  // Half-read, this file would hold an allow rule without its conditions.
  const std::string bad = "rule R0\n{\n\taction allow\n\tip\n\t{\n\t\t300.0.0.1\n\t}\n}\n";
  WriteRules(good);
  ASSERT_TRUE(set.Load());
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<klvtest::CJoiningThread> deciders;
  // Three threads decide the same games request while the main thread reloads; any answer other
  // than a deny by R0 counts as wrong.
  for (int t = 0; t < 3; ++t)
    deciders.emplace_back([&] {
      for (int i = 0; i < 2000 && !stop; ++i) {
        CRequest r("http://games.example/", "u", "10.0.0.1", nullptr, 0);
        r.SetCat(Cat(0));
        char name[1024];
        if (set.Allow(r, name) != 0 || strcmp(name, "R0") != 0) wrong++;
      }
    });
  for (int i = 0; i < 50; ++i) {
    // Even passes write the bad file, whose load must fail and leave the good rules in force.
    WriteRules(i % 2 ? good : bad);
    EXPECT_EQ(set.Load(), i % 2 == 1);
  }
  stop = true;
  for (auto &t : deciders) t.Join();
  EXPECT_EQ(wrong, 0);
}

// An edit is made on a copy of the rules in force: the copy holds the same rules (it stores
// the same file), changes without touching the original, and takes a category set that
// appends categories to the original's.
TEST_F(Perfiles, ACopyHoldsTheSameRulesAndChangesApart) {
  WriteRules(kFull);
  ASSERT_TRUE(set.Load());
  // Copy gives a separate rule set holding the same rules.
  std::unique_ptr<CPerfiles> copy = set.Copy();
  char v[1024];
  std::string copyNames;
  for (int n = 1; copy->GetOptionByIndex(n, v); ++n) copyNames += std::string(v) + ",";
  EXPECT_EQ(copyNames, Names());
  ASSERT_TRUE(copy->Save());
  EXPECT_EQ(ReadRules(), kFull);

  // These edits go to the copy only; the checks that follow show the original's file type, URL and
  // action unchanged.
  ASSERT_TRUE(copy->RemoveAllFilesFromRule("R0"));
  ASSERT_TRUE(copy->RemoveUrlYesFromRule("R0", "a.example/*"));
  ASSERT_TRUE(copy->SetOptionAction("R1", false));
  ASSERT_TRUE(set.GetFileFromOption("R0", 1, v));
  EXPECT_STREQ(v, "exe");
  ASSERT_TRUE(set.GetUrlYesFromOption("R0", 1, v));
  EXPECT_STREQ(v, "a.example/*");
  EXPECT_EQ(set.GetOptionAction("R1"), 1);
  // The original stores what it held.
  ASSERT_TRUE(set.Save());
  EXPECT_EQ(ReadRules(), kFull);

  std::shared_ptr<CCategorySet> more = categories->Copy();
  ASSERT_TRUE(more->AddCategory("extra", true));
  // Builds a rule set from set's rules against more, which holds one added category; R0 still
  // reads porn as its second category.
  CPerfiles extended(set, more);
  ASSERT_TRUE(extended.GetCategoryFromOption("R0", 2, v));
  EXPECT_STREQ(v, "porn");
  EXPECT_TRUE(extended.AddCategoryToRule("R1", "extra"));
  // The original's categories lack "extra", so it refuses the name.
  EXPECT_FALSE(set.AddCategoryToRule("R1", "extra"));
}
