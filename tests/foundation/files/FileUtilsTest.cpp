/*
 * Tests the file helpers: removing dated log files, rotating a log to a numbered name, sizes,
 * directory and rename operations, tree removal, listing subdirectories and starting a program.
 * Paths with blanks, quotes, semicolons and glob characters are used throughout, so a helper that
 * treated a path as shell text or a pattern would fail. kMarch10 is the fixed "now" given to
 * ClearOldLogFiles.
 */
#include "foundation/files/FileUtils.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/containers/PtrList.h"
#include "foundation/system/SysLog.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/TempDir.h"

namespace {

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// 10 March 2005, 12:00 UTC (tests run with TZ=UTC).
const time_t kMarch10 = 1110456000;

}  // namespace

TEST(ClearOldLogFiles, RemovesLogsAtOrBeforeTheCutOffInADirectoryWithWildcardCharacters) {
  CTempDir tmp;
  // The folder's name holds glob characters, so a helper that globbed the path would match the
  // sibling instead.
  std::string dir = tmp.Path() + "/[x]* logs";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  // A sibling that the folder's name would match as a glob pattern must stay untouched.
  std::string sibling = tmp.Path() + "/x logs";
  ASSERT_EQ(mkdir(sibling.c_str(), 0755), 0);
  tmp.Write("x logs/request20050101.log", "old");
  struct Case {
    const char *name;
    bool stays;
  } cases[] = {
      {"request20050301.log", false}, {"request20050302.log", false},
      {"request20050303.log", true},  {"request20050310.log", true},
      {"requestabcdefgh.log", true},  {"request2005030.log", true},
      {"request20050302.txt", true},  {"notes.txt", true},
  };
  for (const auto &c : cases) tmp.Write(std::string("[x]* logs/") + c.name, "x");
  // Worked case with 7 days from March 10: files dated March 2 and earlier go, March 3 and later
  // stay; names without exactly eight digits, or not ending in ".log", are never touched.
  ClearOldLogFiles(kMarch10, 7, dir.c_str());
  for (const auto &c : cases) EXPECT_EQ(Exists(dir + "/" + c.name), c.stays) << c.name;
  EXPECT_TRUE(Exists(sibling + "/request20050101.log"));
}

TEST(ClearOldLogFiles, DaysZeroAndNegativeKeepToday) {
  for (int days : {0, -5}) {
    CTempDir tmp;
    tmp.Write("request20050309.log", "x");
    tmp.Write("request20050310.log", "x");
    // With 0 and with -5 days, March 9 goes and March 10 stays, so the negative count acts like 0.
    ClearOldLogFiles(kMarch10, days, tmp.Path().c_str());
    EXPECT_FALSE(Exists(tmp.File("request20050309.log"))) << days;
    EXPECT_TRUE(Exists(tmp.File("request20050310.log"))) << days;
  }
}

TEST(ClearOldLogFiles, LogsAFileItCannotRemoveAndGoesOn) {
  CTempDir tmp;
  // Writing a file inside it makes request20050101.log a directory, which cannot be unlinked.
  tmp.Write("request20050101.log/inside", "x");  // a directory: unlink fails
  tmp.Write("request20050102.log", "x");
  setenv("KELVANE_LOG_STDERR", "1", 1);
  KlvOpenLog("fileutilstest");
  testing::internal::CaptureStderr();
  ClearOldLogFiles(kMarch10, 7, tmp.Path().c_str());
  // A folder that does not exist is silently skipped.
  ClearOldLogFiles(kMarch10, 7, tmp.File("missing").c_str());  // nothing, and no log
  std::string log = testing::internal::GetCapturedStderr();
  unsetenv("KELVANE_LOG_STDERR");
  EXPECT_NE(log.find("ClearOldLogFiles: cannot remove file " + tmp.File("request20050101.log")),
            std::string::npos)
      << log;
  // No failure of the directory listing may be logged.
  EXPECT_EQ(log.find("glob"), std::string::npos) << log;
  EXPECT_FALSE(Exists(tmp.File("request20050102.log")));
}

TEST(RotateFile, MovesToTheFirstFreeNumberAndNeverOverwritesAnUnreadableOne) {
  CTempDir tmp;
  tmp.Write("debug.log", "current");
  tmp.Write("debug.log.0", "zero");
  // Exists but cannot be opened for reading: still an older log, not a free name.
  ASSERT_EQ(symlink("nowhere", tmp.File("debug.log.1").c_str()), 0);
  // The first free number is 2, so the current log moves there and the older ones stay as they
  // are.
  EXPECT_TRUE(RotateFile(tmp.Path().c_str(), "debug.log"));
  EXPECT_EQ(CTempDir::Read(tmp.File("debug.log.2")), "current");
  EXPECT_EQ(CTempDir::Read(tmp.File("debug.log.0")), "zero");
  EXPECT_FALSE(Exists(tmp.File("debug.log")));
  // With debug.log gone, there is nothing to rotate and the call fails.
  EXPECT_FALSE(RotateFile(tmp.Path().c_str(), "debug.log"));
}

TEST(FileUtils, SizesAndSimpleOperations) {
  CTempDir tmp;
  std::string odd = tmp.Write("a b;'c\"*.txt", "12345");
  int size = -1;
  EXPECT_TRUE(GetFileSize(odd.c_str(), size));
  EXPECT_EQ(size, 5);
  EXPECT_FALSE(GetFileSize(tmp.File("missing").c_str(), size));

  std::string dir = tmp.File("new [dir]");
  EXPECT_TRUE(CreateDirectory(dir.c_str()));
  // Creating a folder that already exists fails, as does creating one whose parent is missing.
  EXPECT_FALSE(CreateDirectory(dir.c_str()));
  EXPECT_FALSE(CreateDirectory(tmp.File("no/parent").c_str()));
  tmp.Write("new [dir]/f", "x");
  // A folder that still holds a file cannot be deleted.
  EXPECT_FALSE(DeleteDirectory(dir.c_str()));
  EXPECT_TRUE(RemoveFile((dir + "/f").c_str()));
  EXPECT_FALSE(RemoveFile((dir + "/f").c_str()));
  EXPECT_TRUE(DeleteDirectory(dir.c_str()));

  tmp.Write("to", "old");
  // RenameFile replaces an existing target.
  EXPECT_TRUE(RenameFile(odd.c_str(), tmp.File("to").c_str()));
  EXPECT_EQ(CTempDir::Read(tmp.File("to")), "12345");
  EXPECT_FALSE(Exists(odd));
}

TEST(FileUtils, RenameFileCopiesAcrossFileSystems) {
  CTempDir tmp;
  struct stat a, b;
  // Runs only when /dev/shm is on another device than the temporary folder; otherwise the rename
  // would not need a copy.
  KLV_NEED(stat("/dev/shm", &b) != 0 || stat(tmp.Path().c_str(), &a) != 0 || a.st_dev == b.st_dev
               ? "/dev/shm on another file system than the temporary folder"
               : "");
  std::string from = tmp.Write("big", std::string(200000, 'q') + "end");
  std::string to = "/dev/shm/klv_rename_test_" + std::to_string(getpid());
  // Across file systems the content is copied and then the source is removed.
  ASSERT_TRUE(RenameFile(from.c_str(), to.c_str()));
  EXPECT_EQ(CTempDir::Read(to), std::string(200000, 'q') + "end");
  EXPECT_FALSE(Exists(from));
  unlink(to.c_str());
}

TEST(FileUtils, EmptyDirectoryRemovesATreeWithoutFollowingLinks) {
  CTempDir tmp, outside;
  outside.Write("keep", "k");
  tmp.Write("top/a/b/c.txt", "x");
  tmp.Write("top/d.txt", "x");
  ASSERT_EQ(symlink(outside.Path().c_str(), tmp.File("top/a/link").c_str()), 0);
  // Removes the whole tree, top folder included; the link is removed itself, and the folder it
  // points to is left alone.
  EXPECT_TRUE(EmptyDirectory(tmp.Path().c_str(), "top", false));
  EXPECT_FALSE(Exists(tmp.File("top")));
  EXPECT_TRUE(Exists(outside.File("keep")));
  // The tree is already gone, so a second call fails.
  EXPECT_FALSE(EmptyDirectory(tmp.Path().c_str(), "top", false));
}

TEST(FileUtils, GetSubDirectoriesListsOnlyDirectories) {
  CTempDir tmp;
  tmp.Write("one/x", "x");
  tmp.Write("two words/x", "x");
  tmp.Write("file", "x");
  CPtrList list;
  EXPECT_TRUE(GetSubDirectories(tmp.Path().c_str(), list));
  std::vector<std::string> found;
  while (!list.IsEmpty()) {
    // Each entry is a malloc'ed full path that the caller frees; the order is not fixed, hence the
    // sort.
    char *p = static_cast<char *>(list.RemoveHead());
    found.push_back(p);
    free(p);
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{tmp.File("one"), tmp.File("two words")}));
  EXPECT_FALSE(GetSubDirectories(tmp.File("missing").c_str(), list));
}

TEST(LanzarProceso, RunsWithoutAShellAndWaits) {
  CTempDir tmp;
  std::string odd = tmp.File("a b; touch hacked 'q\"");
  // The path goes to the program as one argument, with no shell, so the "; touch hacked" part is
  // only part of a file name.
  LanzarProceso("/usr/bin/touch", odd.c_str());
  EXPECT_TRUE(Exists(odd));
  // "hacked" is looked up relative to the working directory, where a shell would have created it.
  EXPECT_FALSE(Exists("hacked"));
  LanzarProceso(tmp.File("no such program").c_str(), "x");
  // The child ended (status 127) and was reaped: no child is left.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}
