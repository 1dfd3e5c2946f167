/*
 * Checks CLogManager over temporary folders: GetLogs walking the request*.log files in chunks, its
 * answers when settings are missing or the folder is empty, monitor answers built from a copy, and
 * GetKelvaneFile serving only a fixed set of installation files. Answers are compared as the text
 * a CBuf collects, and Head splits a LogData header from its data so offsets and sizes can be
 * checked. Without SetDir, GetLogs returns false; the file test sets the installation folder
 * through CScopedInstallDir.
 */
#include "updates/logserver/LogManager.h"

#include <unistd.h>

#include <string>

#include "foundation/containers/Buf.h"
#include "tests/support/InstallDir.h"
#include "tests/support/TempDir.h"

namespace {

// Each line is 99 fill bytes and a newline, 100 bytes, so 500 lines make a 50000-byte file.
std::string Lines(int count, char fill) {
  std::string line(99, fill);
  line += '\n';
  std::string out;
  for (int i = 0; i < count; ++i) out += line;
  return out;
}

// A false return from GetLogs fails the calling test, but whatever the buffer holds is still
// returned for comparison.
std::string Answer(CLogManager &m, const char *name, long long offset) {
  CBuf buf;
  buf.BufAlloc();
  EXPECT_TRUE(m.GetLogs(name, offset, buf));
  return std::string(buf.GetBuffer(), buf.GetLength());
}

// "LogData\n<name>\n<offset>\n" and the size of the data behind it.
std::string Head(const std::string &answer, size_t *data = nullptr) {
  // A non-LogData answer such as "NoData\n" comes back whole; otherwise a, b and c end the three
  // header lines and *data counts the bytes after the third.
  size_t a = answer.find('\n');
  if (answer.compare(0, a, "LogData") != 0) return answer;
  size_t b = answer.find('\n', a + 1);
  size_t c = answer.find('\n', b + 1);
  if (data) *data = answer.size() - c - 1;
  return answer.substr(0, c + 1);
}

TEST(LogManager, WalksTheRequestLogsInChunks) {
  CTempDir dir;
  dir.Write("request20260101.log", Lines(500, 'a'));
  dir.Write("request20260102.log", Lines(3, 'b'));
  dir.Write("request20260103.log", Lines(1, 'c') + "partial line");
  dir.Write("other.log", "x\n");
  CLogManager m;
  m.SetDir(dir.Path().c_str());
  m.SetChunkSize(10000);
  size_t data = 0;
  // The header offset is where the next request starts, zero-padded to 13 digits: from 0 this
  // answer carries 12200 bytes and ends at 12200.
  EXPECT_EQ(Head(Answer(m, "NULL", 0), &data), "LogData\nrequest20260101.log\n0000000012200\n");
  EXPECT_EQ(data, 12200u);
  // From 49900 only the last 100-byte line of the 50000-byte file is left, so the answer ends at
  // 50000.
  EXPECT_EQ(Head(Answer(m, "request20260101.log", 49900)),
            "LogData\nrequest20260101.log\n0000000050000\n");
  // At the end of a file the walk moves to the next file by name, here all 300 bytes of it.
  EXPECT_EQ(Head(Answer(m, "request20260101.log", 50000)),
            "LogData\nrequest20260102.log\n0000000000300\n");
  // The newest file: only its complete line.
  EXPECT_EQ(Head(Answer(m, "request20260103.log", 0), &data),
            "LogData\nrequest20260103.log\n0000000000100\n");
  EXPECT_EQ(data, 100u);
  // The file holds 112 bytes (100 plus the 12 of the partial line); from its end there is nothing
  // to send.
  EXPECT_EQ(Answer(m, "request20260103.log", 112), "NoData\n");
  // Names that are not request logs of the folder restart at the oldest.
  for (const char *name : {"request20251231.log", "..", "../x", "/etc/passwd", "other.log"}) {
    EXPECT_EQ(Head(Answer(m, name, 0)), "LogData\nrequest20260101.log\n0000000012200\n") << name;
  }
}

TEST(LogManager, EmptyFolderAndMissingSettings) {
  CTempDir dir;
  CLogManager m;
  CBuf buf;
  buf.BufAlloc();
  // With no folder set GetLogs fails, as it does for a null name, while an empty folder gives a
  // NoData answer.
  EXPECT_FALSE(m.GetLogs("NULL", 0, buf));
  m.SetDir(dir.Path().c_str());
  EXPECT_FALSE(m.GetLogs(nullptr, 0, buf));
  EXPECT_EQ(Answer(m, "NULL", 0), "NoData\n");
  dir.Write("request20260101.log", "a\n");
  char name[64];
  // GetFileList runs before the list is walked; with one file it is the first and there is no
  // next.
  ASSERT_TRUE(m.GetFileList());
  ASSERT_TRUE(m.GetFirstFileInList(name, sizeof name));
  EXPECT_STREQ(name, "request20260101.log");
  EXPECT_FALSE(m.GetNextFileInList(name, name, sizeof name));
}

TEST(LogManager, MonitorAnswers) {
  CLogManager m;
  CBuf buf;
  buf.BufAlloc();
  // A null copy answers NoData; otherwise the copied bytes follow a MonitorData line.
  m.GetMonitorFromCopy(nullptr, 0, buf);
  EXPECT_EQ(std::string(buf.GetBuffer(), buf.GetLength()), "NoData\n");
  buf.SetZero();
  m.GetMonitorFromCopy("line\n", 5, buf);
  EXPECT_EQ(std::string(buf.GetBuffer(), buf.GetLength()), "MonitorData\nline\n");
}

std::string File(CLogManager &m, const char *name) {
  CBuf buf;
  buf.BufAlloc();
  EXPECT_TRUE(m.GetKelvaneFile(name, buf));
  return std::string(buf.GetBuffer(), buf.GetLength());
}

TEST(LogManager, ServesOnlyTheFilesOfTheReportsAndNothingElse) {
  CTempDir outside;
  outside.Write("x", "outside\n");
  CTempDir dir;
  CScopedInstallDir inst(dir.Path());
  CLogManager m;
  const char *const served[] = {"etc/config.conf", "etc/kelvane.conf", "etc/catpriority.txt",
                                "etc/files.conf", "files/categoryuserex.edu"};
  // Each served file holds its own name, so an answer shows which file was read.
  for (const char *name : served) dir.Write(name, std::string(name) + "\n");
  dir.Write("files/.keep", "");
  for (const char *secret :
       {"etc/admin.cfg", "etc/adminlog.cfg", "etc/auth.conf", "etc/ldap.conf", "etc/updates.conf",
        "etc/dist.conf", "etc/keys.conf", "etc/serverkey.pem", "etc/mapping_groups.dat",
        "etc/cluster.conf", "etc/cluster.conf.tmp.42", "etc/dcserver.conf", "cli.conf",
        "etc/cli.conf", "etc/reporter.conf", "etc/options.conf", "etc/authen.conf"}) {
    dir.Write(secret, "secret\n");
    // Every secret exists on disk, so NoData here is a refusal and not a missing file.
    EXPECT_EQ(File(m, secret), "NoData\n") << secret;
  }
  for (const char *name : served)
    EXPECT_EQ(File(m, name), "KelvaneFile\n" + std::string(name) + "\n");
  ASSERT_EQ(symlink(dir.File("etc/admin.cfg").c_str(), dir.File("etc/innocent.txt").c_str()), 0);
  ASSERT_EQ(symlink(outside.File("x").c_str(), dir.File("files/out").c_str()), 0);
  // A listed name that links to a secret or out of the installation is refused too.
  ASSERT_EQ(unlink(dir.File("etc/files.conf").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("etc/cluster.conf").c_str(), dir.File("etc/files.conf").c_str()), 0);
  ASSERT_EQ(unlink(dir.File("files/categoryuserex.edu").c_str()), 0);
  ASSERT_EQ(symlink(outside.File("x").c_str(), dir.File("files/categoryuserex.edu").c_str()), 0);
  // Other spellings of a served name, links, a directory, a missing file and an empty name are all
  // refused.
  struct Case {
    const char *name;
  } refused[] = {{"etc/../etc/catpriority.txt"},
                 {"./etc/catpriority.txt"},
                 {"etc//catpriority.txt"},
                 {"../x"},
                 {"/etc/passwd"},
                 {"etc/innocent.txt"},
                 {"files/out"},
                 {"etc/files.conf"},
                 {"files/categoryuserex.edu"},
                 {"etc"},
                 {"etc/none"},
                 {""}};
  for (const auto &c : refused) EXPECT_EQ(File(m, c.name), "NoData\n") << c.name;
  CBuf buf;
  // A null name is a failure, not a NoData answer.
  EXPECT_FALSE(m.GetKelvaneFile(nullptr, buf));
}

}  // namespace
