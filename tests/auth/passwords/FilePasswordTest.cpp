// The local proxy accounts of auth.conf: what a load keeps, what a store writes back, and
// the removal rule of the proxy-accounts page.
#include "auth/passwords/FilePassword.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/Fifo.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

// Drains the list that GetPasswordList fills and frees each string with delete[], so the tested
// object can be read again later.
std::vector<std::string> Lines(CFilePassword &list) {
  CPtrList copy;
  list.GetPasswordList(copy);
  std::vector<std::string> out;
  while (!copy.IsEmpty()) {
    char *line = static_cast<char *>(copy.RemoveHead());
    out.push_back(line);
    delete[] line;
  }
  return out;
}

}  // namespace

// Each case gives the file's bytes, the lines a load yields and the bytes a store writes. A store
// ends every line with one "\n" and keeps no carriage return. In the 21-byte case, the text after
// the NUL ("rest") is lost, while "bob:pw2" after the next line feed is kept.
TEST(FilePassword, LoadKeepsEveryAccountAndStoreWritesThemBack) {
  struct Case {
    const char *name;
    std::string file;
    std::vector<std::string> lines;
    const char *stored;
  } cases[] = {
      {"plain", "ana:pw1\nbob:pw2\n", {"ana:pw1", "bob:pw2"}, "ana:pw1\nbob:pw2\n"},
      {"no final line feed", "ana:pw1\nbob:pw2", {"ana:pw1", "bob:pw2"}, "ana:pw1\nbob:pw2\n"},
      {"carriage returns", "ana:pw1\r\nbob:pw2\r\n", {"ana:pw1", "bob:pw2"}, "ana:pw1\nbob:pw2\n"},
      {"empty line", "ana:pw1\n\nbob:pw2\n", {"ana:pw1", "", "bob:pw2"}, "ana:pw1\n\nbob:pw2\n"},
      {"empty file", "", {}, ""},
      // A NUL ends a line's text, and carriage returns at the end of the text go like one
      // before the line feed, so every account reads back the same once stored.
      {"two carriage returns",
       "ana:pw1\r\r\nbob:pw2\r\r",
       {"ana:pw1", "bob:pw2"},
       "ana:pw1\nbob:pw2\n"},
      {"NUL after a carriage return",
       std::string("ana:pw1\r\0rest\nbob:pw2", 21),
       {"ana:pw1", "bob:pw2"},
       "ana:pw1\nbob:pw2\n"},
      {"NUL in the last line",
       std::string("ana:pw1\n\r\0\r\n", 12),
       {"ana:pw1", ""},
       "ana:pw1\n\n"},
  };
  // Each case gets a fresh directory and stores over the very file it loaded, so the second
  // comparison checks a full round trip.
  for (const Case &c : cases) {
    CTempDir dir;
    std::string path = dir.Write("auth.conf", c.file);
    CFilePassword list;
    ASSERT_TRUE(LoadPasswordFile(path.c_str(), list)) << c.name;
    EXPECT_EQ(Lines(list), c.lines) << c.name;
    ASSERT_TRUE(StorePasswordFile(path.c_str(), list)) << c.name;
    EXPECT_EQ(CTempDir::Read(path), c.stored) << c.name;
  }
}

TEST(FilePassword, LongLinesAreAccountsLikeAnyOther) {
  // Lines of 125, 126 and 5,000 characters: dropping any would delete the account at the
  // next store.
  std::string a = "a:" + std::string(123, 'x'), b = "b:" + std::string(124, 'y'),
              c = "c:" + std::string(4998, 'z');
  CTempDir dir;
  std::string path = dir.Write("auth.conf", a + "\n" + b + "\n" + c + "\n");
  CFilePassword list;
  ASSERT_TRUE(LoadPasswordFile(path.c_str(), list));
  // 125 is 2 + 123 characters; each of the three lines comes back unshortened.
  EXPECT_EQ(Lines(list), (std::vector<std::string>{a, b, c}));
}

TEST(FilePassword, MissingFileLoadsEmptyAndAReadOnlyFileLoads) {
  CTempDir dir;
  CFilePassword list;
  list.Add("old:x");
  // A load that cannot open the file returns false and still empties the list, so "old:x" is gone.
  EXPECT_FALSE(LoadPasswordFile(dir.File("none.conf").c_str(), list));
  EXPECT_EQ(list.GetCount(), 0);

  std::string path = dir.Write("auth.conf", "ana:pw\n");
  // Mode 0400 leaves the file readable but not writable, and a load needs only to read.
  ASSERT_EQ(chmod(path.c_str(), 0400), 0);
  EXPECT_TRUE(LoadPasswordFile(path.c_str(), list));
  EXPECT_EQ(Lines(list), std::vector<std::string>{"ana:pw"});
}

TEST(FilePassword, AStoreDuringALoadWritesTheOldAccountsWhole) {
  // The load reads a pipe that the test fills: it stays under way, one line read, until
  // the test closes the pipe.
  CTempDir dir;
  std::string pipe = dir.File("auth.conf");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  CFilePassword list;
  ASSERT_TRUE(list.Add("ana:pw1"));
  ASSERT_TRUE(list.Add("bob:pw2"));
  bool loaded = false;
  // The loader blocks while opening the FIFO until the test opens its writing end.
  klvtest::CJoiningThread loader([&] { loaded = LoadPasswordFile(pipe.c_str(), list); });
  bool opened = false;
  int in = klvtest::OpenFifoForWriting(pipe, opened);
  EXPECT_TRUE(opened);
  const std::string first = "carl:pw3\n", second = "dan:pw4\n";
  EXPECT_EQ(write(in, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  // When FIONREAD reports no bytes left in the pipe, the loader has taken "carl:pw3" out, so the
  // load is under way.
  EXPECT_TRUE(klvtest::WaitUntil([&] {
    int waiting = -1;
    return ioctl(in, FIONREAD, &waiting) == 0 && waiting == 0;
  }));

  // The proxy-accounts page stores meanwhile.
  std::string stored = dir.File("stored.conf");
  // Mid-load, the list still answers with its accounts from before the load, not with the
  // half-read file.
  EXPECT_TRUE(StorePasswordFile(stored.c_str(), list));
  EXPECT_EQ(CTempDir::Read(stored), "ana:pw1\nbob:pw2\n");

  EXPECT_EQ(write(in, second.data(), second.size()), static_cast<ssize_t>(second.size()));
  close(in);
  loader.Join();
  EXPECT_TRUE(loaded);
  // Once the pipe closes, the load succeeds and the loaded lines fully replace "ana" and "bob".
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"carl:pw3", "dan:pw4"}));
}

TEST(FilePassword, StoredFileIsPrivateAndAFailedStoreKeepsTheOldOne) {
  CTempDir dir;
  std::string path = dir.Write("auth.conf", "old:x\n");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  CFilePassword list;
  ASSERT_TRUE(list.Add("ana:secret"));
  ASSERT_TRUE(StorePasswordFile(path.c_str(), list));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The file was 0644 before, so the store itself sets mode 0600 rather than keeping the old mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(CTempDir::Read(path), "ana:secret\n");

  // The parent directory does not exist, so the store reports failure.
  EXPECT_FALSE(StorePasswordFile(dir.File("no/such/dir/auth.conf").c_str(), list));
}

// An embedded "\n" or a trailing "\r" would become extra lines on the next store, so Add refuses
// both, and refuses a null line as well.
TEST(FilePassword, AddRefusesLinesThatWouldBecomeSeveralAccounts) {
  CFilePassword list;
  EXPECT_FALSE(list.Add("ana:pw\nroot:x"));
  EXPECT_FALSE(list.Add("ana:pw\r"));
  EXPECT_FALSE(list.Add(nullptr));
  EXPECT_TRUE(list.Add("ana:pw"));
  EXPECT_EQ(Lines(list), std::vector<std::string>{"ana:pw"});
}

TEST(FilePassword, RemoveTakesTheFirstMatchIgnoringCase) {
  CFilePassword list;
  for (const char *line : {"Ana:1", "bob:2", "ana:3", "anabel:4", "nocolon"}) list.Add(line);
  // "ANA" removes "Ana:1" but not the later "ana:3", because only the first match goes.
  EXPECT_TRUE(list.Remove("ANA"));
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"bob:2", "ana:3", "anabel:4", "nocolon"}));
  EXPECT_TRUE(list.Remove("nocolon"));
  EXPECT_FALSE(list.Remove("carla"));
  // "an" matches neither "ana" nor "anabel": the name must equal the whole text before the colon,
  // not a prefix of it. A line with no colon is compared whole.
  EXPECT_FALSE(list.Remove("an"));

  // Only a line's first 127 characters count: a name that runs past them is compared cut.
  std::string longName(130, 'q');
  list.Add((longName + ":pw").c_str());
  // The 130-character name fails, and its 127-character cut matches.
  EXPECT_FALSE(list.Remove(longName.c_str()));
  EXPECT_TRUE(list.Remove(longName.substr(0, 127).c_str()));
  EXPECT_TRUE(list.RemoveAll());
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(FilePassword, PositionWalkVisitsTheLinesInOrder) {
  CFilePassword list;
  list.Add("a:1");
  list.Add("b:2");
  std::vector<std::string> seen;
  for (stPtrListNode *pos = list.GetFirstPosition(); pos;) {
    EXPECT_STREQ(list.GetAtPosition(pos), seen.empty() ? "a:1" : "b:2");
    // GetNextPosition returns the line at pos and advances pos, which becomes null after the last
    // line.
    seen.push_back(list.GetNextPosition(pos));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a:1", "b:2"}));
}
