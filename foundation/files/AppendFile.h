// CAppendFile keeps one file open for appending from one batch to the next, so that a
// batch costs a stat and a write instead of an open, a write and a close. Before each
// append it checks that the name still leads to the file it holds: a file moved away or
// removed meanwhile (rotation, clean-up) is not written to again, and the name is opened
// anew (created with the mode given, when missing). A batch goes to the file in one write
// where the kernel takes it whole, so that a reader never finds half a batch's last line
// followed by nothing for long. Not thread-safe: its owner serialises the calls.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <string>

class CAppendFile {
 public:
  explicit CAppendFile(mode_t mode) : m_mode(mode) {}
  ~CAppendFile() { Close(); }
  CAppendFile(const CAppendFile &) = delete;
  CAppendFile &operator=(const CAppendFile &) = delete;

  // Appends the n bytes to the file named path (opened, or created, first when it is not
  // the file held); n may be 0, which only makes sure the file exists. False when the file
  // cannot be opened or not every byte was written; the file is then let go, to be opened
  // anew by the next append.
  bool Append(const std::string &path, const char *bytes, size_t n);
  // Lets the file go (the next append opens it again).
  void Close();

 private:
  // Whether the file held is still the one that path names.
  bool StillNamed(const std::string &path) const;

  const mode_t m_mode;
  int m_fd = -1;
  std::string m_path;
  dev_t m_dev = 0;
  ino_t m_ino = 0;
};
