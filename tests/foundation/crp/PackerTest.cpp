/*
 * Tests the package format by building packages two ways, through Packer and by hand through the
 * line encoder, and then checking, reading and unpacking them. WritePackage sets out the layout
 * the tests rely on: a first line, one line per member name, a marker and the member count, then
 * each member's lines followed by a marker and that member's line count. The delta and flush
 * fields of Member bend that layout to make malformed or boundary packages. ReadLines deciphers
 * any encoded file line by line, so packages and unpacked members are both compared as plain
 * lines.
 */
#include "foundation/crp/Packer.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/crp/FileEncoder.h"
#include "foundation/crp/StringEncoder.h"
#include "foundation/crypto/InstallKeys.h"
#include "tests/support/TempDir.h"

namespace crp = klv::foundation::crp;

namespace {

// Every package here is keyed with the currently loaded package key from the global key set, so a
// test that loads other keys would change what this returns.
const unsigned char *PackageKey() {
  return reinterpret_cast<const unsigned char *>(KlvKeys().package.c_str());
}

// One member for WritePackage; countDelta makes the written count disagree with the real number of
// lines.
struct Member {
  std::string name;
  std::vector<std::string> lines;
  int countDelta = 0;              // added to the written count line
  bool flushBeforeMarker = false;  // a block boundary just before the marker line
};

// Writes a package by hand with the encoder, so tests can shape it.
void WritePackage(const std::string &path, const std::vector<Member> &members,
                  int headerCountDelta = 0) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  {
    // The writing side passes false as the third argument, while ReadLines and the structural
    // checks pass true to read.
    FileEncoder w(PackageKey(), f, false, true);
    w.putLine("1700000000", 10);
    for (const auto &m : members) w.putLine(m.name.data(), m.name.size());
    w.putLine(crp::kMarker, crp::kMarkerLength);
    // The header count is the number of members plus headerCountDelta, so any nonzero delta gives
    // a header that disagrees with the names written above it.
    std::string n = std::to_string(static_cast<int>(members.size()) + headerCountDelta);
    w.putLine(n.data(), n.size());
    for (const auto &m : members) {
      for (const auto &l : m.lines) w.putLine(l.data(), l.size());
      // Ending the encoder's block here makes the following marker start a new block, which checks
      // that markers are found across block boundaries.
      if (m.flushBeforeMarker) w.flush();
      w.putLine(crp::kMarker, crp::kMarkerLength);
      std::string c = std::to_string(static_cast<int>(m.lines.size()) + m.countDelta);
      w.putLine(c.data(), c.size());
    }
    // The final flush result is asserted, so a failed write shows up as a test failure instead of
    // a short package.
    ASSERT_EQ(w.flush(), 0);
  }
  fclose(f);
}

std::vector<std::string> ReadLines(const std::string &path) {
  std::vector<std::string> out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  // nextLine yields 1 for each line read, and any other result ends the loop, so a missing,
  // damaged or unreadable file just gives fewer lines.
  FileEncoder r(PackageKey(), f, true, true);
  std::string line;
  while (r.nextLine(line) == 1) out.push_back(line);
  fclose(f);
  return out;
}

}  // namespace

TEST(Packer, PackCheckAndUnpackRoundTrip) {
  CTempDir dir;
  // This source has an empty line, a CRLF ending and no final line feed; after unpacking it reads
  // as exactly three lines.
  dir.Write("src/a.edu", "one\n\ntwo\r\nthree");
  // An encoded member file is accepted as well as a plain one.
  {
    StringEncoder w(PackageKey());
    w.putLine("enc1", 4);
    w.putLine("enc2", 4);
    w.flush();
    // b.edu is stored as the encoder's raw output, so pack must accept a member that is already
    // enciphered.
    dir.Write("src/b.edu", std::string(w.getString(), w.getStringLen()));
  }
  dir.Write("src/empty.edu", "");
  char *names[] = {const_cast<char *>("a.edu"), const_cast<char *>("b.edu"),
                   const_cast<char *>("empty.edu")};
  Packer p;
  std::string pkg = dir.File("out.crp");
  ASSERT_TRUE(p.pack(pkg.c_str(), dir.File("src").c_str(), 3, names));
  // pack writes to a ".tmp" name next to the package first, and that name must be gone once pack
  // succeeds.
  EXPECT_EQ(access((pkg + ".tmp").c_str(), F_OK), -1);

  Packer c;
  EXPECT_TRUE(c.check(pkg.c_str()));
  ASSERT_EQ(c.GetCount(), 3);
  EXPECT_STREQ(c.GetName(1), "b.edu");
  // Worked count: 1 first line, 3 names, then marker and count (2), then each member's lines plus
  // its marker and count: a.edu 3+2, b.edu 2+2, empty.edu 0+2, which gives 17 in all.
  EXPECT_EQ(ReadLines(pkg).size(), 1u + 3 + 2 + (3 + 2) + (2 + 2) + (0 + 2));

  // unpack writes into an existing folder, so it is created here first.
  mkdir(dir.File("out").c_str(), 0755);
  Packer u;
  ASSERT_TRUE(u.unpack(pkg.c_str(), dir.File("out").c_str()));
  EXPECT_EQ(ReadLines(dir.File("out/a.edu")), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(ReadLines(dir.File("out/b.edu")), (std::vector<std::string>{"enc1", "enc2"}));
  EXPECT_TRUE(ReadLines(dir.File("out/empty.edu")).empty());
}

TEST(Packer, StructuralChecks) {
  CTempDir dir;
  std::string path = dir.File("p.crp");
  std::vector<std::string> many;
  for (int i = 0; i < 50; ++i) many.push_back("line " + std::to_string(i));
  struct Case {
    const char *what;
    std::vector<Member> members;
    int headerDelta;
    // header is what readHeader must return and ok is what check must return; a wrong header count
    // already fails readHeader, while member-level faults pass the header and fail only in check.
    bool header, ok;
  } cases[] = {
      {"zero members", {}, 0, true, true},
      {"two members", {{"a", {"x", "y"}}, {"b", many}}, 0, true, true},
      {"empty member", {{"a", {}}}, 0, true, true},
      {"block ends before a marker", {{"a", many, 0, true}, {"b", {"z"}, 0, true}}, 0, true, true},
      {"header count off", {{"a", {"x"}}}, 1, false, false},
      {"member count one too high", {{"a", {"x"}, 1}, {"b", {"y"}}}, 0, true, false},
      {"member count one too low", {{"a", {"x"}}, {"b", {"y", "z"}, -1}}, 0, true, false},
      {"member line begins with the marker",
       {{"a", {"x", std::string(crp::kMarker) + "more", "y"}}},
       0,
       true,
       false},
      // A header line beginning with the marker and going on is an ordinary name.
      {"marker-like name", {{std::string(crp::kMarker) + "x", {"x"}}}, 0, true, true},
  };
  for (const auto &c : cases) {
    // Every case rewrites the same path, and a fresh Packer is used each time so no state carries
    // over between cases.
    WritePackage(path, c.members, c.headerDelta);
    Packer p;
    FILE *f = fopen(path.c_str(), "rb");
    // readHeader is given its own reader opened at the start of the file; check then opens the
    // path again on its own.
    FileEncoder r(PackageKey(), f, true, true);
    EXPECT_EQ(p.readHeader(r), c.header) << c.what;
    fclose(f);
    EXPECT_EQ(p.check(path.c_str()), c.ok) << c.what;
  }
  Packer p;
  EXPECT_FALSE(p.check(dir.File("missing").c_str()));
  // A plain, unenciphered text file is refused like a missing one.
  EXPECT_FALSE(p.check(dir.Write("plain", "not a package\n").c_str()));
}

TEST(Packer, DamagedPackagesFailCleanly) {
  CTempDir dir;
  std::vector<std::string> lines;
  // 300 lines cycling through 41 names make member "a" span many encoder blocks, so damage can
  // land in any part of the structure.
  for (int i = 0; i < 300; ++i) lines.push_back("host" + std::to_string(i % 41) + ".test");
  std::string path = dir.File("p.crp");
  WritePackage(path, {{"a", lines}, {"b", {"q"}}});
  std::string good = CTempDir::Read(path);
  // The fixed seed makes the damaged inputs the same on every run.
  std::mt19937 rng(99);
  for (int iter = 0; iter < 1500; ++iter) {
    std::string m = good;
    if (iter % 3 == 0) {
      // Every third input is truncated to a length from 0 up to one byte short of the whole.
      m.resize(rng() % m.size());
    } else {
      // XOR with a value from 1 to 255 always changes the chosen byte.
      m[rng() % m.size()] ^= static_cast<char>(1 + rng() % 255);
    }
    std::string mp = dir.Write("m.crp", m);
    Packer p;
    p.check(mp.c_str());  // any answer; must not crash or overflow
  }
}

TEST(Packer, UnpackRefusesPathChangingNames) {
  for (const char *bad : {"../x", "sub/x", ".", ".."}) {
    CTempDir dir;
    // The valid member "ok" comes first, and unpack must still report failure when a later name
    // could leave the output folder or name no file.
    WritePackage(dir.File("p.crp"), {{"ok", {"1"}}, {bad, {"2"}}});
    mkdir(dir.File("out").c_str(), 0755);
    Packer p;
    EXPECT_FALSE(p.unpack(dir.File("p.crp").c_str(), dir.File("out").c_str())) << bad;
    // "../x" would land in the temporary folder itself if it were honoured, so x must not appear
    // there.
    EXPECT_EQ(access(dir.File("x").c_str(), F_OK), -1) << bad;
  }
}

TEST(Packer, UnpackNeverFollowsALinkAtTheOutput) {
  CTempDir dir;
  WritePackage(dir.File("p.crp"), {{"a", {"inside"}}});
  mkdir(dir.File("out").c_str(), 0755);
  dir.Write("victim", "untouched");
  // Before unpacking, out/a is a symbolic link that points at the victim file.
  ASSERT_EQ(symlink(dir.File("victim").c_str(), dir.File("out/a").c_str()), 0);
  Packer p;
  EXPECT_TRUE(p.unpack(dir.File("p.crp").c_str(), dir.File("out").c_str()));
  EXPECT_EQ(CTempDir::Read(dir.File("victim")), "untouched");
  // The member's content ends up in out/a itself, and the file the link pointed to is not written.
  EXPECT_EQ(ReadLines(dir.File("out/a")), std::vector<std::string>{"inside"});
}

TEST(Packer, FailedPackLeavesTheOldPackage) {
  CTempDir dir;
  std::string pkg = dir.Write("out.crp", "old");
  // This source contains a line equal to the marker, which the package format cannot hold.
  dir.Write("src/bad.edu", std::string("ok\n") + crp::kMarker + "\n");
  Packer p;
  char *missing[] = {const_cast<char *>("nothere.edu")};
  EXPECT_FALSE(p.pack(pkg.c_str(), dir.File("src").c_str(), 1, missing));
  char *marker[] = {const_cast<char *>("bad.edu")};
  EXPECT_FALSE(p.pack(pkg.c_str(), dir.File("src").c_str(), 1, marker));
  char *badName[] = {const_cast<char *>("a\nb")};
  EXPECT_FALSE(p.pack(pkg.c_str(), dir.File("src").c_str(), 1, badName));
  // None of the three failures, a missing source, a marker line or a name with a line feed, may
  // touch the existing package.
  EXPECT_EQ(CTempDir::Read(pkg), "old");
}

TEST(Packer, ComposePath) {
  struct Case {
    const char *dir, *name, *path;
  } cases[] = {{"dir/", "a", "dir/a"},
               {"dir", "a", "dir/a"},
               {"d\\", "a", "d\\a"},
               {nullptr, "a", "./a"},
               {"", "a", "./a"}};
  // composePath adds a '/' unless the folder already ends in '/' or '\', and a null or empty
  // folder becomes "./".
  for (const auto &c : cases) {
    const char *p = Packer::composePath(c.dir, c.name);
    EXPECT_STREQ(p, c.path);
    // composePath returns a heap string, which the caller releases with free.
    free(const_cast<char *>(p));
  }
}
