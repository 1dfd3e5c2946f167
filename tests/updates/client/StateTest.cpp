/*
 * Checks CState, which keeps one action id per list number and turns it into text of "list.action"
 * pairs joined by commas. The tests cover setting and reading ids, the length limit of that text,
 * parsing it back, and the generation check on the modified mark. They also store the text in a
 * package member, with a .bak of the previous package, and in a plain file.
 */
#include "updates/client/State.h"

#include <string>

#include "foundation/crp/Packer.h"
#include "tests/support/CatPackage.h"
#include "tests/support/TempDir.h"

namespace {

TEST(State, KeepsTheHighestActionPerListInFirstSeenOrder) {
  CState s;
  EXPECT_STREQ(s.serialize(), "");
  // An id lower than the one held is ignored: 7 after 10 leaves 10, while 12 raises it.
  s.setActionId(3, 10);
  s.setActionId(7, 5);
  s.setActionId(3, 7);
  EXPECT_EQ(s.getActionId(3), 10);
  s.setActionId(3, 12);
  // Pairs come out in the order their lists were first set: 3 before 7.
  EXPECT_STREQ(s.serialize(), "3.12,7.5");
  EXPECT_EQ(s.getActionId(99), 0);
  for (int i = 100; i < 160; ++i) s.setActionId(i, i);
  // The two earlier lists plus sixty new ones make 62.
  EXPECT_EQ(s.getCount(), 62);
  EXPECT_EQ(s.getActionId(3), 12);
  EXPECT_EQ(s.getActionId(159), 159);
  s.clear();
  EXPECT_EQ(s.getCount(), 0);
}

TEST(State, TextStopsPast1003Characters) {
  CState s;
  // Each pair, such as "1000.1000000000", has 15 characters plus a comma, so 200 pairs would need
  // 3199. The text must stop between 982 and 1023 characters and never end on a comma.
  for (int i = 0; i < 200; ++i) s.setActionId(1000 + i, 1000000000 + i);
  std::string text = s.serialize();
  EXPECT_LE(text.size(), 1023u);
  EXPECT_GT(text.size(), 1003u - 22);
  EXPECT_NE(text.back(), ',');
}

TEST(State, ParsesPairsAndSaturatesLongNumbers) {
  // A repeated list keeps its higher id (120 over 90); non-digits are skipped; a list without an
  // id gets 0; an id beyond int saturates at 2147483647.
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"3.120,7.5", "3.120,7.5"},
      {"3.120,3.90", "3.120"},
      {"", ""},
      {"x3.y4,", "3.4"},
      {"5", "5.0"},
      {"1.99999999999999", "1.2147483647"},
  };
  for (const auto &c : cases) {
    CState s;
    s.ParsePairs(c.in);
    EXPECT_STREQ(s.serialize(), c.out) << c.in;
  }
}

TEST(State, GenerationGuardsTheModifiedMark) {
  CState s;
  s.setModified(true);
  uint64_t gen;
  // The snapshot records a generation. The change made after it makes ClearModifiedIf with that
  // old generation refuse, so the mark stays. A fresh snapshot includes the change and may clear
  // the mark.
  s.SnapshotText(gen);
  s.setActionId(1, 2);
  EXPECT_FALSE(s.ClearModifiedIf(gen));
  EXPECT_TRUE(s.getModified());
  std::string text = s.SnapshotText(gen);
  EXPECT_EQ(text, "1.2");
  EXPECT_TRUE(s.ClearModifiedIf(gen));
  EXPECT_FALSE(s.getModified());
}

TEST(State, SavesIntoAndReadsFromThePackage) {
  CTempDir dir;
  std::string pkg = dir.File("list.crp");
  ASSERT_TRUE(
      CatMakePackage(pkg, {{"categoryex.edu", kCatSampleCategoryEx}, {"status.edu", "4.40,9.3"}}));
  CState s;
  ASSERT_TRUE(s.getListIdFromCRP(pkg.c_str(), "status.edu"));
  EXPECT_STREQ(s.serialize(), "4.40,9.3");
  s.setActionId(4, 41);
  ASSERT_TRUE(s.saveToCRP(pkg.c_str(), "status.edu"));
  EXPECT_TRUE(Packer().check(pkg.c_str()));
  // Saving keeps the previous package as list.crp.bak.
  EXPECT_FALSE(CTempDir::Read(pkg + ".bak").empty());
  CState r;
  ASSERT_TRUE(r.getListIdFromCRP(pkg.c_str(), "status.edu"));
  EXPECT_STREQ(r.serialize(), "4.41,9.3");
  CState e;
  // Saving an empty state is allowed, and the package still checks. Reading it back then fails, as
  // does reading a package that does not exist.
  ASSERT_TRUE(e.saveToCRP(pkg.c_str(), "status.edu"));
  EXPECT_FALSE(r.getListIdFromCRP(pkg.c_str(), "status.edu"));
  EXPECT_FALSE(r.getListIdFromCRP(dir.File("none.crp").c_str(), "status.edu"));
  EXPECT_TRUE(Packer().check(pkg.c_str()));
}

TEST(State, PlainFileForms) {
  CTempDir dir;
  CState s;
  s.setActionId(2, 3);
  // The plain file holds the pairs with no trailing newline.
  ASSERT_TRUE(s.save(dir.File("st").c_str()));
  EXPECT_EQ(CTempDir::Read(dir.File("st")), "2.3");
  CState l;
  ASSERT_TRUE(l.load(dir.File("st").c_str()));
  EXPECT_EQ(l.getActionId(2), 3);
  EXPECT_FALSE(l.load(dir.File("none").c_str()));
}

}  // namespace
