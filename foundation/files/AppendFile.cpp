/*
 * Appends batches to a file that stays open between calls. It reopens the file whenever the path
 * no longer leads to the same device and inode as the descriptor it holds.
 */
#include "foundation/files/AppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/files/FileUtils.h"

bool CAppendFile::StillNamed(const std::string &path) const {
  if (m_fd < 0 || path != m_path) return false;
  // The file held stays allocated while it is open, so its number cannot name another.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino;
}

bool CAppendFile::Append(const std::string &path, const char *bytes, size_t n) {
  if (!StillNamed(path)) {
    Close();
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, m_mode);
    if (fd < 0) return false;
    struct stat st;
    // The identity comes from the open descriptor rather than the name, so it matches the file
    // actually being written.
    if (fstat(fd, &st) != 0) {
      close(fd);
      return false;
    }
    m_fd = fd;
    m_path = path;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
  }
  if (WriteAll(m_fd, bytes, n)) return true;
  Close();
  return false;
}

void CAppendFile::Close() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  m_path.clear();
}
