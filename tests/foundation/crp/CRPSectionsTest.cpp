/*
 * Tests the section layer of CRP packages. CRPDecoder reads named sections, CRPUpdater rewrites a
 * package from a list of sections, and CRPEncoder replaces or adds one section at a time. Packages
 * are built with CatMakePackage (encoded) or CatMakePlainPackage, then inspected with
 * CatReadPackage, CatCountBlocks and Packer::check. Successful rewrites leave the previous file as
 * .bak and no .tmp; failed ones leave the package byte for byte as it was. UpdateWith follows the
 * call order the updater needs: Open with every name, then OpenFile, PutLine and CloseFile for
 * each section in that order, then Close.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/containers/PtrList.h"
#include "foundation/crp/CRPDecoder.h"
#include "foundation/crp/CRPEncoder.h"
#include "foundation/crp/CRPUpdater.h"
#include "foundation/crp/Packer.h"
#include "tests/support/CatPackage.h"
#include "tests/support/TempDir.h"

namespace {

// s2 is the only section with three lines, so reading it shows whether a read stops at the
// section's end.
const std::vector<CatMember> kThree = {{"s1", "a1\na2\n"}, {"s2", "b1\nb2\nb3\n"}, {"s3", "c1\n"}};

bool Exists(const std::string &path) {
  return access(path.c_str(), F_OK) == 0;
}

std::vector<std::string> ReadSection(CRPDecoder &dec) {
  std::vector<std::string> out;
  // Reading stops at end of file or when GetLineLength gives 0, which is where a section ends. The
  // guard bounds a loop that fails to advance.
  for (int guard = 0; guard < 100000 && !dec.EndOfFile(); guard++) {
    int len = dec.GetLineLength();
    if (len == 0) break;
    // The buffer gets len + 1 bytes so GetLine has room for the terminating null; resize then
    // drops it.
    std::string buf(len + 1, '\0');
    EXPECT_EQ(dec.GetLine(&buf[0], len + 1), len);
    buf.resize(len);
    out.push_back(buf);
  }
  return out;
}

// Writes sections through the updater: names with their lines.
bool UpdateWith(const std::string &path,
                const std::vector<std::pair<std::string, std::vector<std::string>>> &secs) {
  CPtrList names;
  // Names are queued in the same order the sections are written below, because the updater's
  // OpenFile takes no name. AddTail takes a non-const pointer, hence the cast.
  for (const auto &s : secs) names.AddTail(const_cast<char *>(s.first.c_str()));
  CRPUpdater up;
  // Open receives every section name before any lines are written.
  if (!up.Open(path.c_str(), names)) return false;
  for (const auto &s : secs) {
    if (!up.OpenFile()) return false;
    for (const std::string &l : s.second)
      if (up.PutLine(l.c_str(), static_cast<int>(l.size())) != 0) return false;
    if (!up.CloseFile()) return false;
  }
  // Only Close reports whether the whole rewrite succeeded.
  return up.Close();
}

}  // namespace

// The parameter chooses the package form: true builds an encoded package, false a plain one.
class CrpPackageForms : public ::testing::TestWithParam<bool> {};

TEST_P(CrpPackageForms, DecoderWalksSections) {
  CTempDir dir;
  std::string pkg = dir.File("list.crp");
  ASSERT_TRUE(GetParam() ? CatMakePackage(pkg, kThree) : CatMakePlainPackage(pkg, kThree));

  CRPDecoder dec;
  ASSERT_TRUE(dec.Create(pkg.c_str()));
  std::vector<std::string> seen;
  // OpenFile without a name steps to the next section and returns its name, or null after the last
  // one. Only s2 is read, so moving on must also skip the lines left unread in s1 and s3. The
  // limit of 10 bounds a walk that never ends.
  for (int i = 0; i < 10; i++) {
    const char *name = dec.OpenFile();
    if (!name) break;
    seen.push_back(name);
    if (seen.back() == "s2") {
      EXPECT_EQ(ReadSection(dec), (std::vector<std::string>{"b1", "b2", "b3"}));
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"s1", "s2", "s3"}));

  // CloseFile rewinds. This lets s1, which lies before s3, be found again after s3 is read.
  ASSERT_TRUE(dec.CloseFile());
  ASSERT_TRUE(dec.OpenFile("s3"));
  EXPECT_EQ(ReadSection(dec), (std::vector<std::string>{"c1"}));
  ASSERT_TRUE(dec.CloseFile());
  ASSERT_TRUE(dec.OpenFile("s1"));
  EXPECT_EQ(ReadSection(dec), (std::vector<std::string>{"a1", "a2"}));
}

INSTANTIATE_TEST_SUITE_P(EncodedAndPlain, CrpPackageForms, ::testing::Values(true, false));

TEST(CRPDecoder, AbsentAndEarlierSectionsReadEmpty) {
  CTempDir dir;
  std::string pkg = dir.File("list.crp");
  ASSERT_TRUE(CatMakePackage(pkg, kThree));
  CRPDecoder dec;
  ASSERT_TRUE(dec.Create(pkg.c_str()));
  // An unknown name still opens successfully but reads as empty and at end of file.
  EXPECT_TRUE(dec.OpenFile("nothere"));
  EXPECT_EQ(dec.GetLineLength(), 0);
  EXPECT_TRUE(dec.EndOfFile());

  ASSERT_TRUE(dec.CloseFile());
  ASSERT_TRUE(dec.OpenFile("s2"));
  EXPECT_EQ(dec.GetLineLength(), 2);
  EXPECT_TRUE(dec.OpenFile("s1"));  // lies before: nothing until a rewind
  EXPECT_EQ(dec.GetLineLength(), 0);
  // This CloseFile is the rewind that lets the next OpenFile find s1.
  ASSERT_TRUE(dec.CloseFile());
  ASSERT_TRUE(dec.OpenFile("s1"));
  EXPECT_EQ(dec.GetLineLength(), 2);
}

TEST(CRPDecoder, GetLineKeepsALineThatDoesNotFit) {
  CTempDir dir;
  std::string pkg = dir.File("list.crp");
  ASSERT_TRUE(CatMakePackage(pkg, {{"s", "abcdef\nxyz\n"}}));
  CRPDecoder dec;
  ASSERT_TRUE(dec.Create(pkg.c_str()));
  ASSERT_TRUE(dec.OpenFile("s"));
  char buf[16];
  EXPECT_EQ(dec.GetLineLength(), 6);
  // Six bytes cannot hold the six characters plus the null, so the call returns 0 and leaves the
  // line in place. The next call, with room for 7, returns the same line.
  EXPECT_EQ(dec.GetLine(buf, 6), 0);
  EXPECT_EQ(dec.GetLine(buf, 7), 6);
  EXPECT_STREQ(buf, "abcdef");
  EXPECT_EQ(dec.GetLine(buf, sizeof(buf)), 3);
  EXPECT_EQ(dec.GetLine(buf, sizeof(buf)), 0);  // the marker is not consumed
  // At the end the buffer is set to an empty string.
  EXPECT_STREQ(buf, "");
  EXPECT_TRUE(dec.EndOfFile());
}

TEST(CRPDecoder, CreateFails) {
  CTempDir dir;
  CRPDecoder dec;
  // Create fails for a null path, a missing file, a file holding only a number and names, and an
  // empty file. The failed decoder then reports end of file and refuses every section call.
  EXPECT_FALSE(dec.Create(nullptr));
  EXPECT_FALSE(dec.Create(dir.File("missing").c_str()));
  EXPECT_FALSE(dec.Create(dir.Write("nomarker", "1000\ns1\ns2\n").c_str()));
  EXPECT_FALSE(dec.Create(dir.Write("empty", "").c_str()));
  EXPECT_TRUE(dec.EndOfFile());
  EXPECT_EQ(dec.OpenFile(), nullptr);
  EXPECT_FALSE(dec.OpenFile("s1"));
  EXPECT_FALSE(dec.CloseFile());
}

TEST(CRPUpdater, ReplacesAndAddsSections) {
  CTempDir dir;
  std::string pkg = dir.File("list.crp");
  ASSERT_TRUE(CatMakePackage(pkg, kThree));
  std::string before = CTempDir::Read(pkg);
  // s2 is replaced and s4 is new.
  ASSERT_TRUE(UpdateWith(pkg, {{"s2", {"n1", "n2"}}, {"s4", {"d1"}}}));

  CatPackageDump d;
  ASSERT_TRUE(CatReadPackage(pkg, d));
  // Sections left alone keep their order at the front, and the written ones follow in the order
  // given. The index count and each section's line count are rewritten to match.
  EXPECT_EQ(d.index, (std::vector<std::string>{"s1", "s3", "s2", "s4"}));
  EXPECT_EQ(d.indexCount, "4");
  EXPECT_EQ(d.sections,
            (std::vector<std::vector<std::string>>{{"a1", "a2"}, {"c1"}, {"n1", "n2"}, {"d1"}}));
  EXPECT_EQ(d.counts, (std::vector<std::string>{"2", "1", "2", "1"}));
  Packer checker;
  EXPECT_TRUE(checker.check(pkg.c_str()));
  // The package as it was before the update is kept as .bak, and the work file .tmp is gone.
  EXPECT_EQ(CTempDir::Read(pkg + ".bak"), before);
  EXPECT_FALSE(Exists(pkg + ".tmp"));

  CRPDecoder dec;
  ASSERT_TRUE(dec.Create(pkg.c_str()));
  ASSERT_TRUE(dec.OpenFile("s2"));
  EXPECT_EQ(ReadSection(dec), (std::vector<std::string>{"n1", "n2"}));
}

TEST(CRPUpdater, FailuresLeaveThePackageByteForByte) {
  CTempDir dir;
  std::string pkg = dir.File("list.crp");
  ASSERT_TRUE(CatMakePackage(pkg, kThree));
  std::string before = CTempDir::Read(pkg);

  {  // Close with a section still pending.
    CPtrList names;
    names.AddTail(const_cast<char *>("s2"));
    names.AddTail(const_cast<char *>("s4"));
    CRPUpdater up;
    // Two names are announced but only s2 gets its lines. The pending s4 makes Close fail.
    ASSERT_TRUE(up.Open(pkg.c_str(), names));
    ASSERT_TRUE(up.OpenFile());
    EXPECT_EQ(up.PutLine("x", 1), 0);
    ASSERT_TRUE(up.CloseFile());
    EXPECT_FALSE(up.Close());
  }
  // The failure removes both .bak and .tmp and keeps the original bytes.
  EXPECT_EQ(CTempDir::Read(pkg), before);
  EXPECT_FALSE(Exists(pkg + ".bak"));
  EXPECT_FALSE(Exists(pkg + ".tmp"));

  {  // Abandoned without Close.
    CPtrList names;
    names.AddTail(const_cast<char *>("s1"));
    CRPUpdater up;
    // Destroying an opened updater without calling Close leaves the package untouched.
    ASSERT_TRUE(up.Open(pkg.c_str(), names));
  }
  EXPECT_EQ(CTempDir::Read(pkg), before);

  CPtrList none;
  CRPUpdater up;
  // Open fails for a null path and for a missing file. Afterwards OpenFile, CloseFile and Close
  // return false, while PutLine returns 0.
  EXPECT_FALSE(up.Open(nullptr, none));
  EXPECT_FALSE(up.Open(dir.File("missing").c_str(), none));
  EXPECT_FALSE(up.OpenFile());
  EXPECT_EQ(up.PutLine("x", 1), 0);
  EXPECT_FALSE(up.CloseFile());
  EXPECT_FALSE(up.Close());
}

TEST(CRPUpdater, ABrokenPackageFailsHalfWayAndStaysAsItWas) {
  CTempDir dir;
  std::string pkg = dir.File("list.crp");
  ASSERT_TRUE(CatMakePackage(pkg, kThree));
  // Rewrite so that every section has its own blocks, then cut the last block short.
  ASSERT_TRUE(UpdateWith(pkg, {{"s3", {"c1", "c2"}}}));
  std::string whole = CTempDir::Read(pkg);
  // Dropping the last 5 bytes leaves the final block incomplete.
  std::string cut = whole.substr(0, whole.size() - 5);
  dir.Write("list.crp", cut);
  // The .bak from the update above is removed, so the check below sees only what the failed Open
  // leaves behind.
  unlink((pkg + ".bak").c_str());

  CPtrList names;
  names.AddTail(const_cast<char *>("s1"));
  CRPUpdater up;
  // Open reads through the whole package, so the cut block makes it fail. The package is left as
  // it was, with no .tmp or .bak.
  EXPECT_FALSE(up.Open(pkg.c_str(), names));
  EXPECT_EQ(CTempDir::Read(pkg), cut);
  EXPECT_FALSE(Exists(pkg + ".tmp"));
  EXPECT_FALSE(Exists(pkg + ".bak"));

  CRPEncoder enc;
  ASSERT_TRUE(enc.Create(pkg.c_str()));
  ASSERT_TRUE(enc.OpenFile("s1"));  // s1 lies before the broken part
  EXPECT_EQ(enc.PutLine("z", 1), 0);
  // The section itself is accepted, but copying the rest of the package hits the cut. CloseFile
  // fails and the file keeps its cut bytes.
  EXPECT_FALSE(enc.CloseFile());
  enc.Destroy();
  EXPECT_EQ(CTempDir::Read(pkg), cut);
  EXPECT_FALSE(Exists(pkg + ".tmp"));
}

TEST(CRPUpdater, RefusesLinesThatWouldBreakTheLayout) {
  CTempDir dir;
  std::string pkg = dir.File("list.crp");
  ASSERT_TRUE(CatMakePackage(pkg, kThree));
  CPtrList names;
  names.AddTail(const_cast<char *>("s4"));
  CRPUpdater up;
  ASSERT_TRUE(up.Open(pkg.c_str(), names));
  EXPECT_EQ(up.PutLine("early", 5), -1);  // no section started
  ASSERT_TRUE(up.OpenFile());
  struct Case {
    std::string line;
    int result;
  } cases[] = {
      {"%%%crp1.0endmagic", -1}, {"%%%crp1.0endmagicX", -1}, {"a\nb", -1}, {"", 0}, {"ok", 0},
      {"x%%%crp1.0endmagic", 0}};
  for (const auto &c : cases)
    EXPECT_EQ(up.PutLine(c.line.c_str(), static_cast<int>(c.line.size())), c.result) << c.line;
  ASSERT_TRUE(up.CloseFile());
  ASSERT_TRUE(up.Close());
  CatPackageDump d;
  ASSERT_TRUE(CatReadPackage(pkg, d));
  EXPECT_EQ(d.sections.back(), (std::vector<std::string>{"ok", "x%%%crp1.0endmagic"}));
  EXPECT_EQ(d.counts.back(), "2");
  Packer checker;
  EXPECT_TRUE(checker.check(pkg.c_str()));
}

TEST(CRPUpdater, LongSectionsAreWrittenInBoundedBlocks) {
  CTempDir dir;
  std::string pkg = dir.File("list.crp");
  ASSERT_TRUE(CatMakePackage(pkg, {{"s1", "a\n"}}));
  std::vector<std::string> lines;
  for (int i = 0; i < 9000; i++) lines.push_back("host" + std::to_string(i) + ".example/");
  ASSERT_TRUE(UpdateWith(pkg, {{"big", lines}}));
  // Head, s1 copied, then the section flushed before its lines 4,000 and 8,000 and at
  // its end.
  EXPECT_EQ(CatCountBlocks(pkg), 5);
  Packer checker;
  EXPECT_TRUE(checker.check(pkg.c_str()));
  CRPDecoder dec;
  ASSERT_TRUE(dec.Create(pkg.c_str()));
  ASSERT_TRUE(dec.OpenFile("big"));
  // The decoder reads the section back whole across its three blocks.
  EXPECT_EQ(ReadSection(dec), lines);

  // Copying it again (another section replaced) keeps every line and stays checkable.
  ASSERT_TRUE(UpdateWith(pkg, {{"s1", {"b"}}}));
  EXPECT_TRUE(checker.check(pkg.c_str()));
  ASSERT_TRUE(dec.Create(pkg.c_str()));
  ASSERT_TRUE(dec.OpenFile("big"));
  // The section is still whole after being copied into the new package.
  EXPECT_EQ(ReadSection(dec), lines);
}

TEST(CRPEncoder, ReplacesInPlaceOrAddsLast) {
  struct Case {
    const char *name;
    std::vector<std::string> index;
    std::vector<std::vector<std::string>> sections;
  } cases[] = {
      {"s2", {"s1", "s2", "s3"}, {{"a1", "a2"}, {"new"}, {"c1"}}},
      {"s4", {"s1", "s2", "s3", "s4"}, {{"a1", "a2"}, {"b1", "b2", "b3"}, {"c1"}, {"new"}}},
      {"s", {"s1", "s2", "s3", "s"}, {{"a1", "a2"}, {"b1", "b2", "b3"}, {"c1"}, {"new"}}},
  };
  // Each case starts from a fresh temporary directory and package. Replacing s2 keeps its slot in
  // the index; a new name goes last. The name "s" only begins like the existing names, and it is
  // added as a new section, so names are matched whole.
  for (const auto &c : cases) {
    CTempDir dir;
    std::string pkg = dir.File("list.crp");
    ASSERT_TRUE(CatMakePackage(pkg, kThree));
    std::string before = CTempDir::Read(pkg);
    CRPEncoder enc;
    ASSERT_TRUE(enc.Create(pkg.c_str()));
    ASSERT_TRUE(enc.OpenFile(c.name));
    EXPECT_EQ(enc.PutLine("new", 3), 0);
    EXPECT_TRUE(enc.CloseFile());
    enc.Destroy();
    // Like the updater, a successful encoder leaves the previous package as .bak and removes .tmp.
    EXPECT_FALSE(Exists(pkg + ".tmp"));
    EXPECT_EQ(CTempDir::Read(pkg + ".bak"), before);
    CatPackageDump d;
    ASSERT_TRUE(CatReadPackage(pkg, d));
    EXPECT_EQ(d.index, c.index) << c.name;
    EXPECT_EQ(d.indexCount, std::to_string(c.index.size())) << c.name;
    EXPECT_EQ(d.sections, c.sections) << c.name;
    Packer checker;
    EXPECT_TRUE(checker.check(pkg.c_str())) << c.name;
  }
}

TEST(CRPEncoder, SecondSectionRestartsTheCopy) {
  CTempDir dir;
  std::string pkg = dir.File("list.crp");
  ASSERT_TRUE(CatMakePackage(pkg, kThree));
  CRPEncoder enc;
  ASSERT_TRUE(enc.Create(pkg.c_str()));
  // s1 is opened and given a line, but opening s3 before any CloseFile drops that line. s1 keeps
  // its old lines a1 and a2.
  ASSERT_TRUE(enc.OpenFile("s1"));
  enc.PutLine("dropped", 7);
  ASSERT_TRUE(enc.OpenFile("s3"));
  enc.PutLine("kept", 4);
  ASSERT_TRUE(enc.CloseFile());
  // Created again: another section can follow.
  ASSERT_TRUE(enc.OpenFile("status.edu"));
  enc.PutLine("1.0", 3);
  ASSERT_TRUE(enc.CloseFile());
  enc.Destroy();
  CatPackageDump d;
  ASSERT_TRUE(CatReadPackage(pkg, d));
  EXPECT_EQ(d.index, (std::vector<std::string>{"s1", "s2", "s3", "status.edu"}));
  EXPECT_EQ(d.sections, (std::vector<std::vector<std::string>>{
                            {"a1", "a2"}, {"b1", "b2", "b3"}, {"kept"}, {"1.0"}}));
}

TEST(CRPEncoder, PackageWithoutSectionsIsRefusedCleanly) {
  CTempDir dir;
  std::string pkg = dir.File("list.crp");
  ASSERT_TRUE(CatMakePackage(pkg, {}));
  std::string before = CTempDir::Read(pkg);
  CRPEncoder enc;
  ASSERT_TRUE(enc.Create(pkg.c_str()));
  // A package with no sections opens, but OpenFile refuses to write into it. Nothing is changed
  // and no .tmp is left.
  EXPECT_FALSE(enc.OpenFile("status.edu"));
  EXPECT_FALSE(enc.CloseFile());
  enc.Destroy();
  EXPECT_EQ(CTempDir::Read(pkg), before);
  EXPECT_FALSE(Exists(pkg + ".tmp"));

  CRPEncoder none;
  // An encoder whose Create failed refuses OpenFile and CloseFile, while PutLine returns 0.
  EXPECT_FALSE(none.Create(nullptr));
  EXPECT_FALSE(none.Create(dir.File("missing").c_str()));
  EXPECT_FALSE(none.OpenFile("x"));
  EXPECT_EQ(none.PutLine("x", 1), 0);
  EXPECT_FALSE(none.CloseFile());
}
