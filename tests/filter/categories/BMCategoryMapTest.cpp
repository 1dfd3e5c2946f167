/*
 * Tests reading foreign category names from the "[Content Database]" section of an n2h2.acl file.
 * It also tests turning a flag string, one character per foreign category, into a mask of own
 * categories matched by name. LoadBMCategories builds the global g_categoriesmapper that the
 * conversions use.
 */
#include "filter/categories/BMCategoryMap.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TempDir.h"

namespace {

void MakeOwn(CCategorySet &own, int n) {
  own.Create(0, 1);
  for (int i = 0; i < n; i++) own.AddCategory(("own" + std::to_string(i)).c_str(), false);
}

// Position i stands for foreign category i, and only the listed positions are '1'.
std::string Flags(std::initializer_list<int> ones, int len = 64) {
  std::string f(len, '0');
  for (int i : ones) f[i] = '1';
  return f;
}

}  // namespace

// CRLF endings are accepted, a 40-character name keeps 31 characters plus the terminator, and a
// line without '=' counts as an empty name. "[Other]" ends the list at five names. The third
// argument caps the count, and a missing label or file gives -1.
TEST(BMCategoryMap, ReadsNamesAfterTheLabel) {
  CTempDir dir;
  std::string longName(40, 'L');
  std::string path = dir.Write("n2h2.acl",
                               "[General]\nFoo=1\n[Content Database]\r\nAdult Content=1\r\n"
                               "Pornography=2\n" +
                                   longName + "=3\nno equals here\nGambling=4\n[Other]\nX=1\n");
  char names[64][32];
  int n = N2H2Wrapper::CCategoriesHandler::ReadCategoriesFromBM_ACL(path.c_str(), names, 64);
  ASSERT_EQ(n, 5);
  EXPECT_STREQ(names[0], "Adult Content");
  EXPECT_STREQ(names[1], "Pornography");
  EXPECT_EQ(std::string(names[2]), std::string(31, 'L'));
  EXPECT_STREQ(names[3], "");
  EXPECT_STREQ(names[4], "Gambling");

  EXPECT_EQ(N2H2Wrapper::CCategoriesHandler::ReadCategoriesFromBM_ACL(path.c_str(), names, 2), 2);
  EXPECT_EQ(N2H2Wrapper::CCategoriesHandler::ReadCategoriesFromBM_ACL(
                dir.Write("nolabel.acl", "A=1\n").c_str(), names, 64),
            -1);
  EXPECT_EQ(N2H2Wrapper::CCategoriesHandler::ReadCategoriesFromBM_ACL(dir.File("missing").c_str(),
                                                                      names, 64),
            -1);
}

// Only 126 characters of the long line are read, and the rest of it does not become an entry, so
// "Next" is the second name.
TEST(BMCategoryMap, LongLinesAreBounded) {
  CTempDir dir;
  std::string huge(5000, 'z');
  std::string path = dir.Write("n2h2.acl", "[Content Database]\n" + huge + "=1\nNext=1\n");
  char names[64][32];
  ASSERT_EQ(N2H2Wrapper::CCategoriesHandler::ReadCategoriesFromBM_ACL(path.c_str(), names, 64), 2);
  EXPECT_STREQ(names[0], "");  // no "=" within the 126 characters read
  EXPECT_STREQ(names[1], "Next");
}

// Names match regardless of case: flag 1 (PORNOGRAFIA) sets own 1 and flag 2 (Azar) sets own 0.
// Only '1' counts, so in "0x1" the '1' at position 2 maps to own 0. The integer form reads bit 2
// the same way, and a null string throws.
TEST(BMCategoryMap, ConvertsFlagsByName) {
  CTempDir dir;
  dir.Write("etc/n2h2.acl", "[Content Database]\nUnknown=1\nPORNOGRAFIA=1\nAzar=1\n");
  CCategorySet own;
  own.Create(0, 1);
  own.AddCategory("azar", false);
  own.AddCategory("pornografia", false);
  ASSERT_TRUE(LoadBMCategories(own, dir.Path().c_str()));
  ASSERT_NE(g_categoriesmapper, nullptr);

  struct Case {
    std::string flags;
    int first;
  } cases[] = {
      {Flags({1}), 1}, {Flags({0}), -1}, {Flags({2}), 0}, {Flags({63}), -1},
      {"01", 1},       {"", -1},         {"0x1", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(g_categoriesmapper->GlobalMaskConversion(own, c.flags.c_str()).First(), c.first)
        << c.flags;
  CMask both = g_categoriesmapper->GlobalMaskConversion(own, Flags({1, 2}).c_str());
  EXPECT_TRUE(both.IsSet(0));
  EXPECT_TRUE(both.IsSet(1));
  EXPECT_EQ(g_categoriesmapper->GlobalMaskConversion(own, 0x4u).First(), 0);
  EXPECT_THROW(g_categoriesmapper->GlobalMaskConversion(own, static_cast<const char *>(nullptr)),
               CategoriesTools::ExCategorySetsUnstablished);
}

// With 10 own categories only 12 names are read, own0 to own11, and the last match is own9. With
// 100, the 64-name cap stops at own63.
TEST(BMCategoryMap, AsksForAtMostOwnCountPlusTwoAndNeverMoreThan64) {
  CTempDir dir;
  std::string acl = "[Content Database]\n";
  for (int i = 0; i < 80; i++) acl += "own" + std::to_string(i) + "=1\n";
  dir.Write("etc/n2h2.acl", acl);
  struct Case {
    int own, lastMapped;
  } cases[] = {{10, 9}, {100, 63}};
  for (const auto &c : cases) {
    CCategorySet own;
    MakeOwn(own, c.own);
    LoadBMCategories(own, dir.Path().c_str());
    std::string flags(64, '1');
    CMask m = g_categoriesmapper->GlobalMaskConversion(own, flags.c_str());
    int last = -1;
    for (int i = 0; i < 128; i++)
      if (m.IsSet(i)) last = i;
    EXPECT_EQ(last, c.lastMapped) << c.own;
  }
}

// A missing file still loads and leaves a mapper. A mapper built from nullptr throws on
// conversion.
TEST(BMCategoryMap, MissingFileGivesEmptyConversions) {
  CTempDir dir;
  CCategorySet own;
  MakeOwn(own, 3);
  EXPECT_TRUE(LoadBMCategories(own, (dir.Path() + "/none").c_str()));
  ASSERT_NE(g_categoriesmapper, nullptr);
  CategoriesTools::CCategoriesMapper fresh(nullptr);
  EXPECT_THROW(fresh.SingleMaskConversion(own, 0), CategoriesTools::ExCategorySetsUnstablished);
}
