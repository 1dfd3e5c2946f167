// CFifo puts a named pipe where the code under test opens a file, so that a test can hold
// that code at the file: a reader waits in its read until Release, a writer waits in its
// write while the pipe is full (Fill) until Drain makes room. The object keeps an end of
// its own open for reading and writing, so that nobody's open of the pipe ever waits.
// Openers tells whether the code under test has come to the file. Not thread-safe: one
// test thread uses it.
#pragma once

#include <sys/types.h>

#include <string>

namespace klvtest {

// Opens the writing end of the named pipe at path once a reader (the code under test,
// held at that file, perhaps in another process) has opened it, waiting at most the
// loaded machine's bound. Should none come, the pipe is opened for reading and writing
// instead, so that a reader coming later is not held for ever; came tells which. -1 when
// the pipe cannot be opened at all. The descriptor blocks; the caller closes it.
int OpenFifoForWriting(const std::string &path, bool &came);

class CFifo {
 public:
  // Makes the pipe at path (which must not exist) and opens the object's end.
  explicit CFifo(std::string path);
  ~CFifo();
  CFifo(const CFifo &) = delete;
  CFifo &operator=(const CFifo &) = delete;

  bool Ok() const { return m_fd >= 0; }
  // Descriptors of this process open on the pipe, besides the object's own.
  int Openers() const;
  // Writes until the pipe holds no more: a writer's next write waits.
  bool Fill();
  // Reads whatever the pipe holds; a waiting writer goes on.
  void Drain();
  // Removes the name and closes the object's end: a reader reads to the end. A writer
  // still waiting then fails, so drain until the writers are done before.
  void Release();

 private:
  std::string m_path;
  int m_fd = -1;
  dev_t m_dev = 0;
  ino_t m_ino = 0;
};

}  // namespace klvtest
