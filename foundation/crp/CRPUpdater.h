// CRPUpdater rewrites a crp package replacing or adding a list of sections in one
// pass: Open(path, names) copies every section whose name is not in names (kept
// sections keep their order) into "<path>.tmp"; the caller then writes one section per
// name, in list order, with OpenFile, PutLine... and CloseFile; Close installs the new
// package (the old one kept as "<path>.bak"). The index becomes the kept names followed
// by names.
//
// The rewrite is crash-safe: the new package is fsynced and renamed over the old one,
// and until then the old package is untouched; a failed Open or Close leaves it byte
// for byte as it was and removes the temporary file.
// Owns its files and keyed encoders. Not thread-safe: callers serialise writes to one
// package. Nothing is logged.
#pragma once

#include <stdio.h>

#include <memory>
#include <string>

#include "foundation/containers/PtrList.h"

class CAtomicFile;
class FileEncoder;

class CRPUpdater {
 public:
  CRPUpdater();
  ~CRPUpdater();
  CRPUpdater(const CRPUpdater &) = delete;
  CRPUpdater &operator=(const CRPUpdater &) = delete;

  // names holds char* section names (not owned). False on any failure.
  bool Open(const char *path, CPtrList &names);
  // Starts the next pending section; false when nothing is open or pending.
  bool OpenFile();
  // Writes one line of the current section (flushing before every 4,000th line). 0 when
  // written (also when nothing is open, and for an empty line, which is skipped since
  // readers take it for the end of the section); -1 for a line that is too long, holds
  // a line feed or begins with the package marker, or when no section was started;
  // else the writer's error code.
  int PutLine(const char *text, int length);
  // Ends the current section (marker and line count); false on a writer error or when
  // no section is pending.
  bool CloseFile();
  // Installs the new package; false (old package untouched) when the writer failed or
  // sections are still pending.
  bool Close();
  // Whether name is in names (exact comparison).
  static bool InList(const char *name, CPtrList &names);

 private:
  void Abandon();

  std::unique_ptr<CAtomicFile> m_tmp;
  std::unique_ptr<FileEncoder> m_writer;
  int m_lines = 0;
  int m_pending = 0;
  bool m_inSection = false;
  std::string m_path;
};
