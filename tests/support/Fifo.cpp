#include "tests/support/Fifo.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "tests/support/WaitUntil.h"

namespace klvtest {

int OpenFifoForWriting(const std::string &path, bool &came) {
  int fd = -1;
  // Without blocking, an open for writing succeeds only once a reader has the pipe open.
  came = WaitUntil([&] {
    fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0;
  });
  if (!came) return open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fcntl(fd, F_SETFL, 0) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

CFifo::CFifo(std::string path) : m_path(std::move(path)) {
  if (mkfifo(m_path.c_str(), 0600) != 0) return;
  m_fd = open(m_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (m_fd >= 0 && fstat(m_fd, &st) == 0) {
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    return;
  }
  unlink(m_path.c_str());
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

CFifo::~CFifo() {
  Release();
}

int CFifo::Openers() const {
  if (m_fd < 0) return 0;
  DIR *dir = opendir("/proc/self/fd");
  if (!dir) return 0;
  int n = 0;
  while (struct dirent *e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    int fd = atoi(e->d_name);
    struct stat st;
    if (fd == m_fd || fd == dirfd(dir)) continue;
    if (fstatat(dirfd(dir), e->d_name, &st, 0) == 0 && st.st_dev == m_dev && st.st_ino == m_ino)
      n++;
  }
  closedir(dir);
  return n;
}

bool CFifo::Fill() {
  if (m_fd < 0) return false;
  char block[4096] = {};
  // Whole pages first, then single bytes into the last one; a pipe holds at most a few
  // megabytes, so the count bounds the loop.
  for (size_t size : {sizeof block, size_t{1}}) {
    for (int i = 0; i < (1 << 22); i++) {
      if (write(m_fd, block, size) > 0) continue;
      if (errno == EAGAIN) break;
      return false;
    }
  }
  return true;
}

void CFifo::Drain() {
  if (m_fd < 0) return;
  char block[4096];
  for (int i = 0; i < (1 << 22) && read(m_fd, block, sizeof block) > 0; i++) {
  }
}

void CFifo::Release() {
  if (m_fd < 0) return;
  // The code under test may have removed the pipe and put a file of its own there.
  struct stat st;
  if (stat(m_path.c_str(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino)
    unlink(m_path.c_str());
  close(m_fd);
  m_fd = -1;
}

}  // namespace klvtest
