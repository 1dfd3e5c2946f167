/*
 * Tests the loaders and writers of category files. LoadCategorySetExFromCRP reads a category
 * member from a package and then a user-category file. AppendUserCatEx and EraseUserCatEx rewrite
 * the user file. StoreCatPriority and LoadCategorySet write and read the priority file. Each test
 * builds its inputs in a fresh temporary directory. Failures are checked both by the return value
 * and by the line logged to standard error.
 */
#include "filter/categories/CategoryFiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/crp/FileEncoder.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/system/SysLog.h"
#include "tests/support/CatPackage.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/TempDir.h"

namespace {

// A user file in exactly the layout AppendUserCatEx writes (five-space indents, one type word per
// line), so later tests can compare whole file texts after appending and erasing.
const char kUserEx[] =
    "size\n{\n     categories = 2\n}\n\ncategories\n{\n"
    "     mia\n     {\n          types\n          {\n               content\n"
    "               black\n          }\n     }\n\n"
    "     otra\n     {\n          types\n          {\n          }\n     }\n}\n";

// Three languages, two categories.
const char kThreeLangs[] =
    "size { categories = 2 languages = 3 }\n"
    "languages { esp eng fra }\n"
    "categories {\n"
    "  azar { names { azar gambling jeu } types { content search } }\n"
    "\n"
    "  modelos\t{ names { modelos models modeles } types { black nosuchtype } }\n"
    "}\n"
    "anything after the end is ignored {\n";

// CAT_ANY makes GetName count every category whatever its types, so i is the plain index.
std::string Name(const CCategorySet &set, int i) {
  char buf[1024];
  set.GetName(i, buf, CAT_ANY);
  return buf;
}

// Lists all names in index order, so a test can compare both the content and the order of a set in
// one check.
std::vector<std::string> Names(const CCategorySet &set) {
  std::vector<std::string> out;
  for (int i = 0; i < set.Size(CAT_ANY); i++) out.push_back(Name(set, i));
  return out;
}

// GetLangCategory gives the text of category i in language number lang; language 0 gives the name
// itself.
std::string Text(const CCategorySet &set, int i, int lang) {
  char buf[1024];
  set.GetLangCategory(i, lang, buf);
  return buf;
}

std::string Lang(const CCategorySet &set, int i) {
  char buf[1024];
  set.GetLang(i, buf);
  return buf;
}

// Captures what the system log copies to standard error while f runs.
template <typename F>
std::string LogOf(F f) {
  // The variable is set before the log is opened, so the log copies to standard error. Capturing
  // starts only after opening, so the result holds only what f logged.
  setenv("KELVANE_LOG_STDERR", "1", 1);
  KlvOpenLog("CategoryFilesTest");
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

// Each test gets its own CTempDir. Package and UserFile always write the same file names, so a
// second call overwrites the first.
class CategoryFiles : public ::testing::Test {
 protected:
  // A package holding categoryex.edu (with text) and per-category members.
  std::string Package(const std::string &categoryex, bool encoded = true) {
    // Besides categoryex.edu, the package holds one member for each built-in category of the
    // sample.
    std::string pkg = dir.File("list.crp");
    std::vector<CatMember> members = {{"categoryex.edu", categoryex},
                                      {"pornografiayes.edu", "badsite.example/*\n"},
                                      {"traductoresptn.edu", "trans.example/t?u=#&\n"}};
    // encoded chooses between an encoded package and a plain one, so the loader is tested on both
    // formats.
    bool ok = encoded ? CatMakePackage(pkg, members) : CatMakePlainPackage(pkg, members);
    EXPECT_TRUE(ok);
    return pkg;
  }
  // Defaults to the empty user file, so tests about the package alone get no user categories.
  std::string UserFile(const std::string &text = kCatEmptyUserEx) {
    return dir.Write("categoryuserex.edu", text);
  }

  CTempDir dir;
};

}  // namespace

// Package categories come first and user categories are appended after them. GetUserCat counts
// only the appended ones. User categories have no texts of their own, so language 1 of mia gives
// its name. The type words content and black in the user file become CAT_CONTENT | CAT_BLACK.
TEST_F(CategoryFiles, LoadsThePackageAndTheUserCategories) {
  for (bool encoded : {true, false}) {
    std::string pkg = Package(kCatSampleCategoryEx, encoded);
    CCategorySet set;
    ASSERT_TRUE(
        LoadCategorySetExFromCRP(pkg.c_str(), "categoryex.edu", UserFile(kUserEx).c_str(), set))
        << encoded;
    EXPECT_EQ(Names(set), (std::vector<std::string>{"pornografia", "traductores", "mia", "otra"}));
    EXPECT_EQ(set.GetLangCount(), 2);
    EXPECT_EQ(Lang(set, 0), "esp");
    EXPECT_EQ(Lang(set, 1), "eng");
    EXPECT_EQ(set.GetUserCat(), 2);
    EXPECT_EQ(Text(set, 0, 1), "pornography");
    EXPECT_EQ(Text(set, 1, 1), "translators");
    EXPECT_EQ(Text(set, 2, 1), "mia");
    EXPECT_EQ(set.GetTypes(0), static_cast<uint32_t>(CAT_CONTENT));
    EXPECT_EQ(set.GetTypes(1), static_cast<uint32_t>(CAT_REDIRECT));
    EXPECT_EQ(set.GetTypes(2), static_cast<uint32_t>(CAT_CONTENT | CAT_BLACK));
    EXPECT_EQ(set.GetTypes(3), 0u);
    // A writable array is passed because this form of GetTranslatedCategory takes a char pointer
    // and may hand that same pointer back.
    char name[] = "traductores";
    EXPECT_STREQ(set.GetTranslatedCategory("eng", name), "translators");
  }
}

// The parser accepts tabs, empty lines, a whole file on one line and text after the closing brace.
// It ignores an unknown type word, so modelos keeps only CAT_BLACK. Zero categories with zero
// languages is a valid file.
TEST_F(CategoryFiles, GrammarDetails) {
  struct Case {
    const char *label;
    std::string member;
    std::vector<std::string> names;
    int langs;
    std::vector<uint32_t> types;
  } cases[] = {
      {"three languages, tabs, empty lines, trailing text",
       kThreeLangs,
       {"azar", "modelos"},
       3,
       {CAT_CONTENT | CAT_SEARCH, CAT_BLACK}},
      {"all on one line",
       "size { categories = 1 languages = 1 } languages { esp } categories { solo { names { solo "
       "} types { } } }",
       {"solo"},
       1,
       {0}},
      {"no categories",
       "size { categories = 0 languages = 0 } languages { } categories { }",
       {},
       0,
       {}},
  };
  for (const auto &c : cases) {
    CCategorySet set;
    ASSERT_TRUE(LoadCategorySetExFromCRP(Package(c.member).c_str(), "categoryex.edu",
                                         UserFile().c_str(), set))
        << c.label;
    EXPECT_EQ(Names(set), c.names) << c.label;
    EXPECT_EQ(set.GetLangCount(), c.langs) << c.label;
    for (size_t i = 0; i < c.types.size(); i++)
      EXPECT_EQ(set.GetTypes(static_cast<int>(i)), c.types[i]) << c.label << " " << i;
  }
  // A package with three languages combined with user categories: the user category otra (index 3)
  // gets its name as text in language 2 as well.
  CCategorySet set;
  ASSERT_TRUE(LoadCategorySetExFromCRP(Package(kThreeLangs).c_str(), "categoryex.edu",
                                       UserFile(kUserEx).c_str(), set));
  EXPECT_EQ(Text(set, 1, 2), "modeles");
  EXPECT_EQ(Text(set, 3, 2), "otra");  // user categories: the name in every language
}

// Each malformed member makes the load fail. The expected text must then appear anywhere in the
// captured log. A file that ends before the categories block is reported as a read failure rather
// than with a state code.
TEST_F(CategoryFiles, GrammarErrorsAreLoggedWithTheStateCode) {
  struct Case {
    const char *label;
    std::string member;
    const char *line;
  } cases[] = {
      {"names missing",
       "size { categories = 1 languages = 1 } languages { esp } categories { x { nombres { x } "
       "types { } } }",
       "CategorySetFiles, LoadCategorySetEx -18."},
      {"types missing",
       "size { categories = 1 languages = 1 } languages { esp } categories { x { names { x } "
       "tipos { } } }",
       "CategorySetFiles, LoadCategorySetEx -22."},
      {"one text short",
       "size { categories = 1 languages = 2 } languages { esp eng } categories { x { names { x "
       "} types { } } }",
       "CategorySetFiles, LoadCategorySetEx -21."},
      {"first token", "tamano { }", "CategorySetFiles, LoadCategorySetEx -1."},
      {"incomplete", "size { categories = 1 languages = 1 } languages { esp }",
       "CategorySetFiles, LoadCategorySet (getline)."},
  };
  for (const auto &c : cases) {
    std::string pkg = Package(c.member);
    std::string user = UserFile();
    CCategorySet set;
    // The set is captured by reference, so the failing load runs on the fixture's set inside the
    // log capture.
    std::string log = LogOf([&] {
      EXPECT_FALSE(LoadCategorySetExFromCRP(pkg.c_str(), "categoryex.edu", user.c_str(), set));
    });
    EXPECT_NE(log.find(c.line), std::string::npos) << c.label << ": " << log;
  }
}

// After one good load, every failing load below must return false and leave the loaded set exactly
// as it was: four categories, two of them user categories.
TEST_F(CategoryFiles, MissingPiecesFailAndKeepThePreviousSet) {
  std::string pkg = Package(kCatSampleCategoryEx);
  std::string user = UserFile(kUserEx);
  CCategorySet set;
  ASSERT_TRUE(LoadCategorySetExFromCRP(pkg.c_str(), "categoryex.edu", user.c_str(), set));

  std::string log = LogOf([&] {
    EXPECT_FALSE(LoadCategorySetExFromCRP(pkg.c_str(), "nosuch.edu", user.c_str(), set));
  });
  // A member that is not in the package is reported with the same read-failure line as a truncated
  // member.
  EXPECT_NE(log.find("CategorySetFiles, LoadCategorySet (getline)."), std::string::npos);
  EXPECT_FALSE(LoadCategorySetExFromCRP(pkg.c_str(), "categoryex.edu",
                                        dir.File("missinguser.edu").c_str(), set));
  EXPECT_FALSE(LoadCategorySetExFromCRP(dir.File("missing.crp").c_str(), "categoryex.edu",
                                        user.c_str(), set));
  // A user file whose size block lacks the count is enough to reject the whole load.
  EXPECT_FALSE(LoadCategorySetExFromCRP(pkg.c_str(), "categoryex.edu",
                                        dir.Write("bad.edu", "size { }\n").c_str(), set));
  EXPECT_EQ(Names(set), (std::vector<std::string>{"pornografia", "traductores", "mia", "otra"}));
  EXPECT_EQ(set.GetUserCat(), 2);
}

// A name that IsValidName refuses, in the package (a path) or in the user file (a dot), is skipped
// with a "refused name" log line. The load itself still succeeds. Later entries close the gap, so
// ok2 moves to index 1 and keeps its black type. Only accepted user categories are counted.
TEST_F(CategoryFiles, RefusedNamesAreSkippedAndLogged) {
  std::string member =
      "size { categories = 3 languages = 1 } languages { esp } categories {\n"
      " ok1 { names { ok1 } types { content } }\n"
      " ../../etc/x { names { bad } types { content } }\n"
      " ok2 { names { ok2 } types { black } } }\n";
  std::string users =
      "size { categories = 2 }\ncategories {\n bad.name { types { } }\n good { types { white } "
      "}\n}\n";
  std::string pkg = Package(member);
  std::string user = UserFile(users);
  CCategorySet set;
  std::string log = LogOf([&] {
    EXPECT_TRUE(LoadCategorySetExFromCRP(pkg.c_str(), "categoryex.edu", user.c_str(), set));
  });
  EXPECT_EQ(Names(set), (std::vector<std::string>{"ok1", "ok2", "good"}));
  EXPECT_EQ(set.GetTypes(1), static_cast<uint32_t>(CAT_BLACK));
  EXPECT_EQ(set.GetUserCat(), 1);
  EXPECT_NE(log.find("refused name"), std::string::npos) << log;
}

// The limit covers package and user categories together. 126 from the package plus 2 from the user
// file is 128 and loads. 127 plus 2 is 129 and fails, and the set keeps its earlier 128 entries.
TEST_F(CategoryFiles, MoreThan128CategoriesAreRefused) {
  auto member = [](int n) {
    std::string m = "size { categories = " + std::to_string(n) +
                    " languages = 1 } languages { esp } categories {\n";
    for (int i = 0; i < n; i++)
      m += "c" + std::to_string(i) + " { names { x } types { content } }\n";
    return m + "}\n";
  };
  std::string user = UserFile(kUserEx);
  CCategorySet set;
  EXPECT_TRUE(
      LoadCategorySetExFromCRP(Package(member(126)).c_str(), "categoryex.edu", user.c_str(), set));
  EXPECT_EQ(set.Size(CAT_ANY), 128);
  EXPECT_FALSE(
      LoadCategorySetExFromCRP(Package(member(127)).c_str(), "categoryex.edu", user.c_str(), set));
  EXPECT_EQ(set.Size(CAT_ANY), 128);
}

// A null path succeeds without touching the set (Create(1,1) leaves 1 entry). A real user file
// replaces the whole set, so the empty file leaves 0 entries. A count of 3 with no categories
// listed fails and keeps mia and otra.
TEST_F(CategoryFiles, UserFileLoader) {
  CCategorySet set;
  set.Create(1, 1);
  EXPECT_TRUE(LoadCategorySetUserEx(nullptr, set));
  EXPECT_EQ(set.Size(CAT_ANY), 1);
  EXPECT_TRUE(LoadCategorySetUserEx(UserFile().c_str(), set));
  EXPECT_EQ(set.Size(CAT_ANY), 0);
  EXPECT_TRUE(LoadCategorySetUserEx(UserFile(kUserEx).c_str(), set));
  EXPECT_EQ(Names(set), (std::vector<std::string>{"mia", "otra"}));
  EXPECT_FALSE(LoadCategorySetUserEx(dir.File("none").c_str(), set));
  EXPECT_FALSE(
      LoadCategorySetUserEx(UserFile("size { categories = 3 }\ncategories {\n}\n").c_str(), set));
  EXPECT_EQ(Names(set), (std::vector<std::string>{"mia", "otra"}));
}

TEST_F(CategoryFiles, AppendAndEraseUserCategories) {
  std::string pkg = Package(kCatSampleCategoryEx);
  std::string user = UserFile(kUserEx);
  CCategorySet set;
  ASSERT_TRUE(LoadCategorySetExFromCRP(pkg.c_str(), "categoryex.edu", user.c_str(), set));

  // The new category goes at the end of the categories block and the count in the size block rises
  // to 3. The type string given here yields the white and redirect lines, as the expected text
  // shows.
  ASSERT_TRUE(AppendUserCatEx(set, "nueva", "xWyR", user.c_str()));
  EXPECT_EQ(CTempDir::Read(user),
            "size\n{\n     categories = 3\n}\n\ncategories\n{\n"
            "     mia\n     {\n          types\n          {\n               content\n"
            "               black\n          }\n     }\n\n"
            "     otra\n     {\n          types\n          {\n          }\n     }\n\n"
            "     nueva\n     {\n          types\n          {\n               white\n"
            "               redirect\n          }\n     }\n}\n");
  ASSERT_TRUE(LoadCategorySetExFromCRP(pkg.c_str(), "categoryex.edu", user.c_str(), set));
  EXPECT_EQ(Names(set),
            (std::vector<std::string>{"pornografia", "traductores", "mia", "otra", "nueva"}));
  EXPECT_EQ(set.GetTypes(4), static_cast<uint32_t>(CAT_WHITE | CAT_REDIRECT));

  // Index 3 counts over the whole set (pornografia, traductores, mia, otra), so this erases otra.
  // The rewritten file keeps an empty line before the closing brace and still loads.
  ASSERT_TRUE(EraseUserCatEx(set, 3, user.c_str()));
  EXPECT_EQ(CTempDir::Read(user),
            "size\n{\n     categories = 2\n}\n\ncategories\n{\n"
            "     mia\n     {\n          types\n          {\n               content\n"
            "               black\n          }\n     }\n\n"
            "     nueva\n     {\n          types\n          {\n               white\n"
            "               redirect\n          }\n     }\n\n}\n");
  ASSERT_TRUE(LoadCategorySetExFromCRP(pkg.c_str(), "categoryex.edu", user.c_str(), set));
  EXPECT_EQ(Names(set), (std::vector<std::string>{"pornografia", "traductores", "mia", "nueva"}));

  // An index that is no user category erases nothing, and the count still matches.
  ASSERT_TRUE(EraseUserCatEx(set, 0, user.c_str()));
  ASSERT_TRUE(LoadCategorySetExFromCRP(pkg.c_str(), "categoryex.edu", user.c_str(), set));
  EXPECT_EQ(set.GetUserCat(), 2);

  // EraseUserCat writes the remaining user-category names one per line. At this point the set is
  // pornografia, traductores, mia, nueva, so erasing index 2 removes mia and leaves only nueva.
  ASSERT_TRUE(EraseUserCat(set, 2, dir.File("names.txt").c_str()));
  EXPECT_EQ(CTempDir::Read(dir.File("names.txt")), "nueva\n");
}

TEST_F(CategoryFiles, AppendRefusesNamesThatWouldBreakTheFile) {
  std::string user = UserFile(kUserEx);
  CCategorySet set;
  ASSERT_TRUE(LoadCategorySetUserEx(user.c_str(), set));
  // Each of these names would break the brace-and-word layout or is refused by IsValidName. Every
  // refusal must leave the user file byte for byte as it was.
  for (const char *bad : {"two words", "x}", "x{", "a#b", "q\"", "l\nf", "../x", "", "xyes.edu"})
    EXPECT_FALSE(AppendUserCatEx(set, bad, "C", user.c_str())) << bad;
  EXPECT_FALSE(AppendUserCatEx(set, nullptr, "C", user.c_str()));
  EXPECT_EQ(CTempDir::Read(user), kUserEx);
  // A path in a directory that does not exist makes the append fail even for a valid name.
  EXPECT_FALSE(AppendUserCatEx(set, "ok", "C", dir.File("no/such/dir/f").c_str()));
}

TEST_F(CategoryFiles, StoreAndLoadPriorityKeepsOrderAndTexts) {
  CCategorySet set;
  set.Create(2, 2);
  set.SetLang(0, "esp");
  set.SetLang(1, "eng");
  set.SetCategory(0, "pornografia");
  set.SetCategory(1, "azar");
  set.SetLangCategory(0, 1, "pornography");
  set.SetLangCategory(1, 1, "gambling");
  std::string path = dir.File("catpriority.txt");
  ASSERT_TRUE(StoreCatPriority(path.c_str(), set));
  // The first column is padded with blanks to 31 characters. For example "2 2 esp" is 7 characters
  // plus 24 blanks, and "pornografia" is 11 plus 20, before the next text. The header gives the
  // category count, the language count and then each language.
  std::string pad = std::string(31, ' ');
  EXPECT_EQ(CTempDir::Read(path), "2 2 esp" + pad.substr(7) + "eng\n" + "pornografia" +
                                      pad.substr(11) + "pornography\n" + "azar" + pad.substr(4) +
                                      "gambling\n");

  CCategorySet back;
  // A null user-names path loads only the categories listed in the file.
  ASSERT_TRUE(LoadCategorySet(path.c_str(), nullptr, back));
  EXPECT_EQ(Names(back), (std::vector<std::string>{"pornografia", "azar"}));
  EXPECT_EQ(Text(back, 0, 1), "pornography");
  EXPECT_EQ(Lang(back, 1), "eng");

  // After moving and adding, the order and texts still round-trip.
  ASSERT_TRUE(back.Subir("azar"));
  ASSERT_TRUE(back.AddCategory("mia", true));
  ASSERT_TRUE(StoreCatPriority(path.c_str(), back));
  CCategorySet again;
  ASSERT_TRUE(LoadCategorySet(path.c_str(), nullptr, again));
  EXPECT_EQ(Names(again), (std::vector<std::string>{"azar", "pornografia", "mia"}));
  EXPECT_EQ(Text(again, 0, 1), "gambling");
  EXPECT_EQ(Text(again, 2, 1), "mia");
}

TEST_F(CategoryFiles, StorePriorityEdgeLayouts) {
  std::string path = dir.File("catpriority.txt");
  {  // A text of 31 characters or more keeps one blank before the next column.
    CCategorySet set;
    set.Create(1, 3);
    set.SetLang(0, "esp");
    set.SetLang(1, "eng");
    set.SetLang(2, "fra");
    set.SetCategory(0, "x");
    std::string longText(35, 'L');
    set.SetLangCategory(0, 1, longText.c_str());
    set.SetLangCategory(0, 2, "courte");
    ASSERT_TRUE(StoreCatPriority(path.c_str(), set));
    // At 35 characters the text already passes the 31-character column, so exactly one blank
    // separates it from the next text and the file still loads back.
    EXPECT_NE(CTempDir::Read(path).find(longText + " courte\n"), std::string::npos);
    CCategorySet back;
    ASSERT_TRUE(LoadCategorySet(path.c_str(), nullptr, back));
    EXPECT_EQ(Text(back, 0, 1), longText);
    EXPECT_EQ(Text(back, 0, 2), "courte");
  }
  {  // A set without languages still stores a readable file.
    CCategorySet set;
    set.Create(0, 0);
    ASSERT_TRUE(set.AddCategory("a", false));
    ASSERT_TRUE(set.AddCategory("b", false));
    ASSERT_TRUE(StoreCatPriority(path.c_str(), set));
    // With no languages the header is just the two counts and each line holds only a name.
    EXPECT_EQ(CTempDir::Read(path), "2 0\na\nb\n");
    CCategorySet back;
    ASSERT_TRUE(LoadCategorySet(path.c_str(), nullptr, back));
    EXPECT_EQ(Names(back), (std::vector<std::string>{"a", "b"}));
  }
  {  // A text with a blank is refused and the old file stays.
    std::string before = CTempDir::Read(path);
    CCategorySet set;
    set.Create(1, 2);
    set.SetCategory(0, "x");
    set.SetLang(0, "esp");
    set.SetLang(1, "eng");
    set.SetLangCategory(0, 1, "two words");
    // A blank inside a text would split it into two columns when read back, so the store is
    // refused and the previous file is left as it was.
    EXPECT_FALSE(StoreCatPriority(path.c_str(), set));
    EXPECT_EQ(CTempDir::Read(path), before);
  }
  CCategorySet empty;
  // A null path is refused before anything is written.
  EXPECT_FALSE(StoreCatPriority(nullptr, empty));
}

TEST_F(CategoryFiles, PriorityWritersRunOneAtATime) {
  // Pages, updates and reloads store the priority file from several threads; they share
  // one temporary file, so each store must finish before the next begins.
  std::string path = dir.File("catpriority.txt");
  CCategorySet a, b;
  for (CCategorySet *set : {&a, &b}) {
    set->Create(0, 0);
    // a and b hold the same 40 names in opposite orders, so a file mixed from two writers would
    // match neither.
    for (int i = 0; i < 40; ++i)
      ASSERT_TRUE(set->AddCategory(("c" + std::to_string(set == &a ? i : 39 - i)).c_str(), false));
  }
  std::atomic<int> failures{0};
  std::vector<klvtest::CJoiningThread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        if (!StoreCatPriority(path.c_str(), (t + i) % 2 ? a : b)) failures++;
    });
  for (klvtest::CJoiningThread &w : writers) w.Join();
  EXPECT_EQ(failures.load(), 0);
  CCategorySet back;
  ASSERT_TRUE(LoadCategorySet(path.c_str(), nullptr, back));
  std::vector<std::string> names = Names(back);
  EXPECT_TRUE(names == Names(a) || names == Names(b));
}

// Each case starts from a set holding only "old". A failed load must leave that name in place, and
// a successful one replaces it.
TEST_F(CategoryFiles, LoadPriorityCases) {
  std::string longName(40, 'n');
  struct Case {
    const char *label;
    std::string text;
    bool ok;
    std::vector<std::string> names;
  } cases[] = {
      {"plain", "2 2 esp eng\na a_en\nb b_en\n", true, {"a", "b"}},
      {"crlf", "1 2 esp eng\r\na a_en\r\n", true, {"a"}},
      {"more tokens ignored", "1 2 esp eng\na a_en extra\n", true, {"a"}},
      {"fewer language names", "1 3 esp\na a_en a_fr\n", true, {"a"}},
      {"long name cut to 32 is refused", "2 1 esp\n" + longName + "\nb\n", true, {"b"}},
      {"fewer lines than the header", "3 1 esp\na\nb\n", false, {"old"}},
      {"empty line", "2 1 esp\na\n\nb\n", false, {"old"}},
      {"missing text", "1 3 esp eng fra\na a_en\n", false, {"old"}},
      {"no numbers", "x y\na\n", false, {"old"}},
      {"too many", "129 1 esp\n", false, {"old"}},
      {"too many languages", "1 100000000 esp\na\n", false, {"old"}},
      {"empty file", "", false, {"old"}},
  };
  for (const auto &c : cases) {
    CCategorySet set;
    set.Create(0, 1);
    set.AddCategory("old", false);
    std::string path = dir.Write("catpriority.txt", c.text);
    EXPECT_EQ(LoadCategorySet(path.c_str(), nullptr, set), c.ok) << c.label;
    EXPECT_EQ(Names(set), c.names) << c.label;
  }
  CCategorySet set;
  EXPECT_FALSE(LoadCategorySet(dir.File("none").c_str(), nullptr, set));
  // Both a null path and a missing file fail.
  EXPECT_FALSE(LoadCategorySet(nullptr, nullptr, set));
}

TEST_F(CategoryFiles, LoadPriorityReadsEncodedFilesAndUserNames) {
  std::string path = dir.File("catpriority.txt");
  {
    FILE *fp = fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    // Writes the priority file through FileEncoder with the package key, so the loader has to
    // recognise and decode an encoded file.
    FileEncoder out(reinterpret_cast<const unsigned char *>(KlvKeys().package.c_str()), fp, false,
                    true);
    for (const char *line : {"2 2 esp eng", "a a_en", "b b_en"}) out.putLine(line, strlen(line));
    ASSERT_EQ(out.flush(), 0);
    fclose(fp);
  }
  // The encoded file starts with the "crp1.0" header, which shows it is not plain text.
  ASSERT_EQ(CTempDir::Read(path).compare(0, 6, "crp1.0"), 0);
  // User names are read as blank-separated words across lines. bad/name fails IsValidName and is
  // skipped, while u1 and u2 are appended as user categories.
  std::string users = dir.Write("usernames.txt", "u1 u2\nbad/name\n");
  CCategorySet set;
  ASSERT_TRUE(LoadCategorySet(path.c_str(), users.c_str(), set));
  EXPECT_EQ(Names(set), (std::vector<std::string>{"a", "b", "u1", "u2"}));
  EXPECT_EQ(set.GetUserCat(), 2);
  EXPECT_EQ(Text(set, 1, 1), "b_en");
  // A user name carries no translations, so its text in language 1 is the name itself.
  EXPECT_EQ(Text(set, 3, 1), "u2");
  // A user-names file that is named but missing makes the whole load fail.
  EXPECT_FALSE(LoadCategorySet(path.c_str(), dir.File("none").c_str(), set));
}

TEST_F(CategoryFiles, LegacyPriorityMemberOfAPackage) {
  std::string pkg = dir.File("old.crp");
  // An older package member in the priority-file format, with no types section.
  ASSERT_TRUE(CatMakePackage(pkg, {{"category.edu", "2 2 esp eng\na a_en\nb b_en\n"}}));
  CCategorySet set;
  ASSERT_TRUE(LoadCategorySetFromCRP(pkg.c_str(), "category.edu", nullptr, set));
  EXPECT_EQ(Names(set), (std::vector<std::string>{"a", "b"}));
  // Every category read this way gets CAT_CONTENT as its type.
  EXPECT_EQ(set.GetTypes(1), static_cast<uint32_t>(CAT_CONTENT));
  EXPECT_FALSE(LoadCategorySetFromCRP(pkg.c_str(), "none.edu", nullptr, set));
  // The failed load of a missing member kept both categories.
  EXPECT_EQ(set.Size(CAT_ANY), 2);
}
