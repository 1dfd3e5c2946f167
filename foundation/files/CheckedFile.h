// CCheckedFile owns one stdio stream: it opens it, hands it out for reading and
// writing, and closes it either explicitly, with the result reported, or, when the
// owner returns early, on destruction (result ignored: nothing was promised then).
// A writer that must know its data reached the file calls Close() and checks it.
#pragma once

#include <stdio.h>

class CCheckedFile {
 public:
  CCheckedFile() = default;
  // Takes over an open stream (null is allowed: the object is then not open).
  explicit CCheckedFile(FILE *stream) : m_file(stream) {}
  // fopen(path, mode); IsOpen() tells whether it worked.
  CCheckedFile(const char *path, const char *mode) : m_file(fopen(path, mode)) {}
  ~CCheckedFile() {
    if (m_file) fclose(m_file);
  }
  CCheckedFile(const CCheckedFile &) = delete;
  CCheckedFile &operator=(const CCheckedFile &) = delete;
  CCheckedFile(CCheckedFile &&other) noexcept : m_file(other.m_file) { other.m_file = nullptr; }
  CCheckedFile &operator=(CCheckedFile &&other) noexcept;

  bool IsOpen() const { return m_file != nullptr; }
  explicit operator bool() const { return m_file != nullptr; }
  FILE *Get() const { return m_file; }

  // Flushes and closes the stream; true when every earlier write and the close
  // succeeded. The object is not open afterwards. False when it was not open.
  bool Close();
  // Hands the stream to the caller, who closes it.
  FILE *Release();

 private:
  FILE *m_file = nullptr;
};
