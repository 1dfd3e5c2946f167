// A fuzz input as a file for the readers that take a path: an in-memory file reached
// through /proc/self/fd, so that runs stay off the disk. Closed on destruction.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

class CFuzzFile {
 public:
  CFuzzFile(const uint8_t *data, size_t size) {
    m_fd = memfd_create("fuzz", 0);
    if (m_fd < 0) return;
    if (write(m_fd, data, size) != static_cast<ssize_t>(size)) {
      close(m_fd);
      m_fd = -1;
      return;
    }
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
  }
  ~CFuzzFile() {
    if (m_fd >= 0) close(m_fd);
  }
  CFuzzFile(const CFuzzFile &) = delete;
  CFuzzFile &operator=(const CFuzzFile &) = delete;

  bool Ok() const { return m_fd >= 0; }
  const char *Path() const { return m_path.c_str(); }

 private:
  int m_fd = -1;
  std::string m_path;
};
