/*
 * Checks CFileSet, a numbered list of file-type names. LoadFileSet fills it from a files.conf text
 * whose first line is the entry count, and the lookups map between an entry's index, its name and
 * its one-bit mask. A failed load leaves the set as it was.
 */
#include "filter/categories/FileSet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

// Collects every name by index; 64 bytes is enough room because loaded names are cut to 32
// characters.
std::vector<std::string> Names(const CFileSet &set) {
  std::vector<std::string> out;
  char buf[64];
  for (int i = 0; i < set.Size(); i++) {
    set.GetName(i, buf);
    out.push_back(buf);
  }
  return out;
}

}  // namespace

TEST(FileSet, LoadsFilesConf) {
  CTempDir dir;
  // Forty characters, so the "long name" case shows the cut to 32.
  std::string name40(40, 'n');
  struct Case {
    const char *label;
    std::string text;
    bool ok;
    std::vector<std::string> names;
  } cases[] = {
      {"plain", "3\nexe\nzip\nmp3\n", true, {"exe", "zip", "mp3"}},
      {"crlf", "3\r\nexe\r\nzip\r\nmp3\r\n", true, {"exe", "zip", "mp3"}},
      {"no final line feed", "2\nexe\nzip", true, {"exe", "zip"}},
      {"extra lines ignored", "1\nexe\nzip\n", true, {"exe"}},
      {"zero", "0\n", true, {}},
      {"negative", "-4\nexe\n", true, {}},
      {"long name cut to 32", "2\n" + name40 + "\navi\n", true, {std::string(32, 'n'), "avi"}},
      {"empty entry", "2\n\nmpeg\n", true, {"", "mpeg"}},
      {"not a number", "x\nexe\n", false, {}},
      {"empty file", "", false, {}},
      {"short file", "5\na\nb\nc\nd\n", false, {}},
      {"huge count", "2000000000\nexe\n", false, {}},
  };
  for (const auto &c : cases) {
    CFileSet set;
    // Each case writes files.conf afresh into the same temporary folder and loads it into a new
    // set.
    bool ok = LoadFileSet(dir.Write("files.conf", c.text).c_str(), set);
    EXPECT_EQ(ok, c.ok) << c.label;
    EXPECT_EQ(Names(set), c.names) << c.label;
  }
}

TEST(FileSet, FailedLoadKeepsThePreviousTypes) {
  CTempDir dir;
  CFileSet set;
  ASSERT_TRUE(LoadFileSet(dir.Write("files.conf", "2\nexe\nzip\n").c_str(), set));
  // The count 4 promises more entries than follow, so this load fails; a missing file and a null
  // path fail the same way.
  EXPECT_FALSE(LoadFileSet(dir.Write("files.conf", "4\nexe\n").c_str(), set));
  EXPECT_FALSE(LoadFileSet(dir.File("missing.conf").c_str(), set));
  EXPECT_FALSE(LoadFileSet(nullptr, set));
  EXPECT_EQ(Names(set), (std::vector<std::string>{"exe", "zip"}));
}

TEST(FileSet, Lookups) {
  CFileSet set;
  set.Create(3);
  set.SetFile(0, "exe");
  set.SetFile(1, "zip");
  set.SetFile(2, "mp3");
  // Index 3 is past the three entries, so nothing is stored.
  EXPECT_FALSE(set.SetFile(3, "avi"));
  // The buffer starts with text so that the out-of-range call can be seen to write an empty
  // string.
  char out[16] = "junk";
  EXPECT_EQ(set.GetName(1, out), 3);
  EXPECT_STREQ(out, "zip");
  EXPECT_EQ(set.GetName(3, out), 0);
  EXPECT_STREQ(out, "");
  // A null buffer still gives the name's length.
  EXPECT_EQ(set.GetName(0, nullptr), 3);
  // An uppercase, shorter key still finds "zip", so the lookup ignores case and does not need the
  // whole name.
  EXPECT_EQ(set.GetIdx("ZI"), 1);
  EXPECT_EQ(set.GetIdx("avi"), -1);
  EXPECT_EQ(set.GetIdx(static_cast<const char *>(nullptr)), -1);
  // 0x6 holds bits 1 and 2, and the lowest of them, 1, is reported.
  EXPECT_EQ(set.GetIdx(0x6u), 1);
  EXPECT_EQ(set.GetIdx(0x8u), -1);  // bit 3 is past the entries
  // The mask of index i is 1 << i, so index 2 gives 4.
  EXPECT_EQ(set.GetMask(2), 4u);
  EXPECT_EQ(set.GetMask("mp3"), 4u);
  EXPECT_EQ(set.GetMask(3), 0u);
  EXPECT_EQ(set.GetMask("none"), 0u);
}
