// Black-box checks of tools/crptool, the command-line face of the encoded formats.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include "tests/support/NeedProgram.h"
#include "tests/support/TempDir.h"

namespace {

// Each test gets a fresh temporary folder, which is the current folder of every command.
class CrpTool : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = std::string(KLV_BINARY_DIR) + "/tools/crptool";
    KLV_NEED_PROGRAMS(tool_);
  }
  // Runs "crptool <args>" through the shell in the temp folder; returns the exit status.
  int Run(const std::string &args) {
    // The command goes through sh so tests can use pipes and redirections. Paths are wrapped in
    // single quotes, which holds only while they contain none.
    std::string cmd = "cd '" + dir_.Path() + "' && '" + tool_ + "' " + args;
    int rc = system(cmd.c_str());
    // -1 when the shell ended by a signal; otherwise the shell's status, which for a pipeline is
    // that of its last command.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::string Read(const std::string &name) { return CTempDir::Read(dir_.File(name)); }

  std::string tool_;
  CTempDir dir_;
};

}  // namespace

TEST_F(CrpTool, EncodeDecodeLargeStreamAndPlainText) {
  std::mt19937 rng(11);
  std::string big;
  big.reserve(21u << 20);
  for (int i = 0; big.size() < (20u << 20); ++i) {
    if (i == 500) {
      for (int k = 0; k < 600001; ++k) big += static_cast<char>('a' + rng() % 26);
      big += '\n';
    }
    big += "http://www.site" + std::to_string(rng() % 50000) + ".test/" + std::to_string(i) + "\n";
  }
  dir_.Write("big.txt", big);
  ASSERT_EQ(Run("encode tanbu784 < big.txt > big.crp"), 0);
  // The encoded file must come out smaller than the repetitive input.
  EXPECT_LT(Read("big.crp").size(), big.size());
  // cmp -s exits 0 only when the decoded bytes equal big.txt, and the pipeline's status is cmp's.
  ASSERT_EQ(Run("encode tanbu784 < big.txt | '" + tool_ + "' decode tanbu784 | cmp -s - big.txt"),
            0);
  // A plain file goes through the reader unchanged, carriage returns included.
  dir_.Write("plain.txt", "line one\r\nline two\n\nno final line feed");
  EXPECT_EQ(Run("decode tanbu784 < plain.txt | cmp -s - plain.txt"), 0);
  // A damaged stream fails.
  std::string crp = Read("big.crp");
  // Cutting the encoded stream in half must make decode fail with status 1.
  crp.resize(crp.size() / 2);
  dir_.Write("half.crp", crp);
  EXPECT_EQ(Run("decode tanbu784 < half.crp > /dev/null 2>&1"), 1);
}

TEST_F(CrpTool, PackCheckListExtract) {
  dir_.Write("src/a", "a1\na2\n\na3\n");
  dir_.Write("src/b", "b1\n");
  ASSERT_EQ(Run("pack out.crp src a b"), 0);
  EXPECT_EQ(Run("check out.crp"), 0);
  EXPECT_EQ(Run("list out.crp > names"), 0);
  EXPECT_EQ(Read("names"), "a\nb\n");
  // pack with no member names gives a package of zero members, which check still accepts.
  ASSERT_EQ(Run("pack empty.crp src"), 0);  // zero members
  EXPECT_EQ(Run("check empty.crp"), 0);

  // Edit one count line: decode, change "3" to "4", encode again.
  ASSERT_EQ(Run("decode - < out.crp > out.txt"), 0);
  std::string text = Read("out.txt");
  // "%%%crp1.0endmagic\n" is 18 characters long, so at + 18 is the "3" that follows it. Raising it
  // to 4 must make check fail with status 1.
  size_t at = text.find("%%%crp1.0endmagic\n3\n");
  ASSERT_NE(at, std::string::npos);
  text[at + 18] = '4';
  dir_.Write("edited.txt", text);
  ASSERT_EQ(Run("encode - < edited.txt > edited.crp"), 0);
  EXPECT_EQ(Run("check edited.crp"), 1);

  mkdir(dir_.File("out").c_str(), 0755);
  ASSERT_EQ(Run("extract out.crp out"), 0);
  EXPECT_EQ(Run("decode - < out/a > a.txt"), 0);
  // The extracted member is still encoded; decoded, it holds a's lines without the empty one.
  EXPECT_EQ(Read("a.txt"), "a1\na2\na3\n");

  // A package naming "../x" fails and writes nothing outside the folder.
  text.replace(text.find("\nb\n"), 3, "\n../x\n");
  dir_.Write("evil.txt", text);
  ASSERT_EQ(Run("encode - < evil.txt > evil.crp"), 0);
  mkdir(dir_.File("jail").c_str(), 0755);
  EXPECT_EQ(Run("extract evil.crp jail 2>/dev/null"), 1);
  EXPECT_EQ(access(dir_.File("x").c_str(), F_OK), -1);
}

TEST_F(CrpTool, DesLinesAndUriCode) {
  dir_.Write("secret.txt", "secret\n");
  ASSERT_EQ(Run("des-enc p29m8301 < secret.txt > f"), 0);
  // Seven input bytes give twelve bytes of output.
  EXPECT_EQ(Read("f").size(), 12u);
  EXPECT_EQ(Run("des-dec p29m8301 < f > out"), 0);
  EXPECT_EQ(Read("out"), "secret\n");
  // Keys of seven and nine characters are refused with status 2; only the eight-character key
  // works.
  EXPECT_EQ(Run("des-enc p29m830 < f 2>/dev/null"), 2);  // 7 characters
  EXPECT_EQ(Run("des-enc p29m83011 < f 2>/dev/null"), 2);

  // The argument holds a two-byte UTF-8 character. The output must match this fixed text for this
  // key; $(cat u) drops the trailing newline before decoding.
  ASSERT_EQ(Run("uricode-enc p29m8301 'pässword' > u"), 0);
  EXPECT_EQ(Read("u"), "00916b063b443f41c2\n");
  EXPECT_EQ(Run("uricode-dec p29m8301 $(cat u) > d"), 0);
  EXPECT_EQ(Read("d"), "pässword\n");
}
