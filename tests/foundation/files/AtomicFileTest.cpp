/*
 * Tests CAtomicFile, which stages writes in a sibling ".tmp" file and makes them visible only at
 * Commit, along with the one-call WriteFileAtomically and the test clock. A commit replaces the
 * target, can move the old content to the backup name given through KeepPrevious, and leaves no
 * temporary file. Destroying the object without Commit throws the staged data away and keeps the
 * old file.
 */
#include "foundation/files/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "foundation/system/Clock.h"
#include "tests/support/TempDir.h"

TEST(AtomicFile, CommitReplacesTheFileAndKeepsThePrevious) {
  CTempDir dir;
  std::string path = dir.Write("rules.conf", "old\n");
  {
    // The second argument is the mode the committed file gets, checked against 0600 below.
    CAtomicFile f(path.c_str(), 0600);
    // The backup name is set before Commit, which is when the old content moves there.
    f.KeepPrevious((path + ".bak").c_str());
    ASSERT_TRUE(f.Puts("new\n"));
    EXPECT_EQ(CTempDir::Read(path), "old\n");  // nothing visible before the commit
    ASSERT_TRUE(f.Commit());
  }
  EXPECT_EQ(CTempDir::Read(path), "new\n");
  EXPECT_EQ(CTempDir::Read(path + ".bak"), "old\n");
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFile, AbandonedOrFailedRewriteLeavesTheOldFile) {
  CTempDir dir;
  std::string path = dir.Write("cache.dat", "keep me\n");
  {
    CAtomicFile f(path.c_str());
    ASSERT_TRUE(f.Puts("half"));
  }  // destroyed without Commit
  EXPECT_EQ(CTempDir::Read(path), "keep me\n");
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);

  // A folder that does not exist: nothing can be written, and nothing is reported as written.
  std::string missing = dir.File("no/such/file");
  EXPECT_FALSE(WriteFileAtomically(missing.c_str(), "x", 1));
  // The one-call form replaces an existing file completely, with no trace of the old content.
  EXPECT_TRUE(WriteFileAtomically(path.c_str(), "new", 3));
  EXPECT_EQ(CTempDir::Read(path), "new");
}

TEST(Clock, FixedTimeAdvancesOnlyWhenTold) {
  // The clock is global; KlvResetClock at the end returns it to real time for later tests.
  KlvSetClock(1700000000);
  EXPECT_EQ(KlvNow(), 1700000000);
  KlvAdvanceClock(61);
  EXPECT_EQ(KlvNow(), 1700000061);
  KlvResetClock();
  time_t now = time(nullptr);
  // Once reset, the clock only has to agree with time() within 5 seconds.
  EXPECT_LE(std::abs(static_cast<long long>(KlvNow() - now)), 5);
}
