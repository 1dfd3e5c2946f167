// CAtomicFile rewrites a file so that a crash or a failed write never leaves it half
// written: the new content goes to a temporary file in the same folder, which Commit
// flushes, fsyncs and renames over the old one. Destroying an uncommitted CAtomicFile
// removes the temporary file and leaves the old file as it was.
// Not thread-safe; the owner of the file serialises its rewrites.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#include <string>

#include "foundation/files/CheckedFile.h"

class CAtomicFile {
 public:
  // tmpSuffix names the temporary file (path + suffix); mode applies to the new file.
  explicit CAtomicFile(const char *path, mode_t mode = 0644, const char *tmpSuffix = ".tmp");
  ~CAtomicFile();
  CAtomicFile(const CAtomicFile &) = delete;
  CAtomicFile &operator=(const CAtomicFile &) = delete;

  // The stream to write to; null when the temporary file could not be created.
  FILE *Stream() { return m_file.Get(); }
  bool Write(const void *data, size_t len);
  bool Puts(const char *text);
  // Flushes, fsyncs, renames over the target and fsyncs the folder. False on any
  // failure, in which case the target is unchanged and one system-log line names the
  // target and the reason.
  bool Commit();
  // Optional: before renaming, hard-link (or copy) the current target to this name,
  // so a previous version is kept (".bak").
  void KeepPrevious(const char *backupPath) { m_backup = backupPath ? backupPath : ""; }

 private:
  std::string m_path, m_tmp, m_backup;
  CCheckedFile m_file;
  bool m_failed = false;
  bool m_done = false;
  int m_errno = 0;  // of the first failed write, flush, fsync or close
};

// Writes len bytes to path through a CAtomicFile.
bool WriteFileAtomically(const char *path, const void *data, size_t len, mode_t mode = 0644);
