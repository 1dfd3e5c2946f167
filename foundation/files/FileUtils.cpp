/*
 * Stateless helpers that call POSIX directly on paths, for log clean-up and rotation, removal,
 * moves and child processes. Directory listings close their streams through DirGuard on every
 * return. RenameFile falls back on CAtomicFile to copy across file systems, and WriteAll is the
 * loop other writers share to get every byte out.
 */
#include "foundation/files/FileUtils.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/containers/PtrList.h"
#include "foundation/files/AtomicFile.h"

namespace {

// Closes a directory stream on every path out of a function.
struct DirGuard {
  DIR *dir;
  explicit DirGuard(DIR *d) : dir(d) {}
  ~DirGuard() {
    if (dir) closedir(dir);
  }
  DirGuard(const DirGuard &) = delete;
  DirGuard &operator=(const DirGuard &) = delete;
};

// The name of a daily request log: "request", eight characters, ".log".
bool IsRequestLogName(const char *name) {
  // 19 is 7 for "request", 8 for the date digits and 4 for ".log"; the middle eight characters are
  // checked only for their length.
  return strlen(name) == 19 && strncmp(name, "request", 7) == 0 && strcmp(name + 15, ".log") == 0;
}

}  // namespace

void ClearOldLogFiles(time_t now, int days, const char *directory) {
  if (!directory) return;
  if (days < 0) days = 0;  // a negative setting must not reach today's log
  // With days = 7 the cut is eight days back, so today's log and the seven before it are kept.
  time_t cutTime = now - (static_cast<time_t>(days) + 1) * 86400;
  tm date;
  if (!localtime_r(&cutTime, &date)) return;
  char cutoff[1024];
  int n = snprintf(cutoff, sizeof(cutoff), "%s/request%04d%02d%02d.log", directory,
                   date.tm_year + 1900, date.tm_mon + 1, date.tm_mday);
  if (n < 0 || n >= static_cast<int>(sizeof(cutoff))) return;

  // The directory is listed, not globbed: its own name may hold '*', '?' or '['.
  DirGuard dir(opendir(directory));
  if (!dir.dir) {
    if (errno != ENOENT && errno != ENOTDIR)
      syslog(LOG_ERR, "ClearOldLogFiles glob() error %d %s", errno, strerror(errno));
    return;
  }
  // Names are collected first and removed only after the listing ends, because entries removed
  // during readdir may or may not still be returned.
  std::vector<std::string> doomed;
  while (dirent *entry = readdir(dir.dir)) {
    if (!IsRequestLogName(entry->d_name)) continue;
    std::string path = std::string(directory) + "/" + entry->d_name;
    if (path.size() > 1023) continue;
    // Both strings share the directory prefix, so the comparison orders them by the eight date
    // characters.
    if (strcmp(path.c_str(), cutoff) <= 0) doomed.push_back(path);
  }
  for (const std::string &path : doomed)
    if (unlink(path.c_str()) != 0)
      syslog(LOG_ERR, "ClearOldLogFiles: cannot remove file %s %s", path.c_str(), strerror(errno));
}

bool RotateFile(const char *directory, const char *name) {
  if (!directory || !name) return false;
  std::string from = std::string(directory) + "/" + name;
  for (int n = 0; n < INT_MAX; ++n) {
    std::string to = from + "." + std::to_string(n);
    struct stat st;
    // Any existing name is taken, also one that cannot be read: it holds an older log.
    if (lstat(to.c_str(), &st) == 0) continue;
    // Any other lstat error means the name cannot be judged free, so nothing is moved.
    if (errno != ENOENT) return false;
    return rename(from.c_str(), to.c_str()) == 0;
  }
  return false;
}

bool GetFileSize(const char *path, int &size) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return false;
  if (st.st_size < 0 || st.st_size > INT32_MAX) return false;
  size = static_cast<int>(st.st_size);
  return true;
}

bool EmptyDirectory(const char *directory, const char *name, bool) {
  if (!directory || !name) return false;
  std::string path = std::string(directory) + "/" + name;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  // FTW_DEPTH visits a directory's contents before the directory itself, so remove() finds it
  // empty. FTW_PHYS removes symbolic links instead of following them. A nonzero result from remove
  // stops the walk and makes nftw's result nonzero. 16 bounds the descriptors nftw keeps open.
  return nftw(
             path.c_str(),
             [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS) == 0;
}

bool DeleteDirectory(const char *path) {
  return path && rmdir(path) == 0;
}

bool CreateDirectory(const char *path) {
  return path && mkdir(path, 0755) == 0;
}

bool RemoveFile(const char *path) {
  return path && unlink(path) == 0;
}

bool RenameFile(const char *from, const char *to) {
  if (!from || !to) return false;
  if (rename(from, to) == 0) return true;
  // Only a move across file systems is copied; any other rename error fails at once.
  if (errno != EXDEV) return false;
  struct stat st;
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  bool ok = fstat(in, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    CAtomicFile out(to, st.st_mode & 07777);
    char buf[65536];
    ssize_t n;
    while (ok && (n = read(in, buf, sizeof(buf))) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
      } else {
        ok = out.Write(buf, static_cast<size_t>(n));
      }
    }
    ok = ok && out.Commit();
  }
  close(in);
  // The original is removed only after the copy has been committed.
  return ok && unlink(from) == 0;
}

bool WriteAll(int fd, const char *bytes, size_t n) {
  while (n > 0) {
    ssize_t written = write(fd, bytes, n);
    if (written < 0 && errno == EINTR) continue;
    // A write that takes zero bytes counts as failure, so the loop cannot spin forever.
    if (written <= 0) return false;
    bytes += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

bool GetSubDirectories(const char *path, CPtrList &list) {
  if (!path) return false;
  DirGuard dir(opendir(path));
  if (!dir.dir) return false;
  while (dirent *entry = readdir(dir.dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    size_t length = strlen(path) + 1 + strlen(entry->d_name) + 1;
    char *full = static_cast<char *>(malloc(length));
    if (!full) continue;
    snprintf(full, length, "%s/%s", path, entry->d_name);
    // opendir follows symbolic links, so a link to a directory is listed too.
    DIR *sub = opendir(full);
    if (sub) {
      closedir(sub);
      list.AddTail(full);
    } else {
      free(full);
    }
  }
  return true;
}

void LanzarProceso(const char *program, const char *argument) {
  if (!program) return;
  // Built before fork: the child only calls exec or _exit.
  char *argv[3] = {const_cast<char *>(program), const_cast<char *>(argument), nullptr};
  pid_t pid = fork();
  if (pid < 0) return;
  if (pid == 0) {
    execv(program, argv);
    // _exit skips the atexit handlers and stdio buffers that the child inherited as copies from
    // the parent.
    _exit(127);
  }
  int status;
  // Retries only on interruption; the child's exit status is not examined.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}
