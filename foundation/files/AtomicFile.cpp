/*
 * Writes the whole new content to a temporary file beside the target and renames it over the
 * target, so readers see either the old content or the new. The constructor creates the temporary
 * file, and Write and Puts append to it behind a sticky failure flag. Commit flushes, fsyncs,
 * optionally keeps a backup, renames and fsyncs the folder. Without a successful Commit, the
 * destructor removes the temporary file.
 */
#include "foundation/files/AtomicFile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "foundation/files/FileUtils.h"

namespace {

void SyncFolderOf(const std::string &path) {
  std::string dir = ".";
  size_t slash = path.rfind('/');
  // "a/b" gives "a", "/b" gives "/", and a bare name gives ".".
  if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    // Makes the rename itself durable, not just the file's bytes.
    fsync(fd);
    close(fd);
  }
}

bool CopyFile(const std::string &from, const std::string &to) {
  int in = open(from.c_str(), O_RDONLY);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) {
    close(in);
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (!WriteAll(out, buf, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  struct stat st;
  // Copies the permission bits over, so the backup copy keeps the target's mode.
  if (fstat(in, &st) == 0) fchmod(out, st.st_mode & 07777);
  if (ok && fsync(out) != 0) ok = false;
  close(in);
  if (close(out) != 0) ok = false;
  return ok;
}

}  // namespace

CAtomicFile::CAtomicFile(const char *path, mode_t mode, const char *tmpSuffix)
    : m_path(path), m_tmp(std::string(path) + tmpSuffix) {
  int fd = open(m_tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    syslog(LOG_ERR, "Unable to create %s: %s", m_tmp.c_str(), strerror(errno));
    m_failed = true;
    return;
  }
  // open's mode is reduced by the umask and ignored when the file already exists, so the mode is
  // set again explicitly.
  fchmod(fd, mode);
  m_file = CCheckedFile(fdopen(fd, "wb"));
  if (!m_file) {
    close(fd);
    unlink(m_tmp.c_str());
    m_failed = true;
  }
}

CAtomicFile::~CAtomicFile() {
  m_file.Close();
  if (!m_done) unlink(m_tmp.c_str());
}

bool CAtomicFile::Write(const void *data, size_t len) {
  if (!m_file || m_failed) return false;
  // Once a write fails, every later Write returns false, and m_errno keeps the first error.
  if (len && fwrite(data, 1, len, m_file.Get()) != len) {
    m_failed = true;
    m_errno = errno;
  }
  return !m_failed;
}

bool CAtomicFile::Puts(const char *text) {
  return Write(text, strlen(text));
}

bool CAtomicFile::Commit() {
  if (!m_file) return false;
  bool ok = !m_failed && fflush(m_file.Get()) == 0 && fsync(fileno(m_file.Get())) == 0;
  if (!ok && !m_errno) m_errno = errno;
  if (!m_file.Close() && ok) {
    ok = false;
    m_errno = errno;
  }
  // A full or failing disk shows here: the target keeps its old bytes.
  if (!ok)
    syslog(LOG_ERR, "Unable to write %s: %s", m_path.c_str(),
           m_errno ? strerror(m_errno) : "write failed");
  if (ok && !m_backup.empty() && access(m_path.c_str(), F_OK) == 0) {
    // link fails when the name already exists, so an older backup is removed first.
    unlink(m_backup.c_str());
    if (link(m_path.c_str(), m_backup.c_str()) != 0 && !CopyFile(m_path, m_backup)) {
      syslog(LOG_ERR, "Unable to keep %s as %s", m_path.c_str(), m_backup.c_str());
      ok = false;
    }
  }
  if (ok && rename(m_tmp.c_str(), m_path.c_str()) != 0) {
    syslog(LOG_ERR, "Unable to rename %s to %s: %s", m_tmp.c_str(), m_path.c_str(),
           strerror(errno));
    ok = false;
  }
  if (!ok) {
    unlink(m_tmp.c_str());
    m_failed = true;
    return false;
  }
  m_done = true;
  SyncFolderOf(m_path);
  return true;
}

bool WriteFileAtomically(const char *path, const void *data, size_t len, mode_t mode) {
  CAtomicFile f(path, mode);
  // When Write fails, Commit is skipped and the destructor removes the temporary file.
  return f.Write(data, len) && f.Commit();
}
