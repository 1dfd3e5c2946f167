// CRPEncoder rewrites a crp package replacing or adding one section (the update state
// writes "status.edu" this way): Create(path), OpenFile(name), PutLine..., CloseFile
// installs the new package (the old one kept as "<path>.bak") and creates the encoder
// again on the same path; Destroy drops what is open. A replaced section keeps its
// place and the index stays as it was; a new section is added last. Names are compared
// whole.
//
// Crash-safe like CRPUpdater: the new package goes to "<path>.tmp", is fsynced and
// renamed over the old one; a failure at any step leaves the package byte for byte as
// it was and removes the temporary file.
// Owns its files and keyed encoders. Not thread-safe: callers serialise writes to one
// package. Nothing is logged.
#pragma once

#include <stdio.h>

#include <memory>
#include <string>

#include "foundation/files/CheckedFile.h"

class CAtomicFile;
class FileEncoder;

class CRPEncoder {
 public:
  CRPEncoder();
  ~CRPEncoder();
  CRPEncoder(const CRPEncoder &) = delete;
  CRPEncoder &operator=(const CRPEncoder &) = delete;

  // Opens the package for reading and "<path>.tmp" for writing; false for a null path
  // or when either cannot be opened.
  bool Create(const char *path);
  // Copies the package up to where the section goes. False when nothing is open, the
  // package is broken or ends early, or it has no section at all.
  bool OpenFile(const char *name);
  // As CRPUpdater::PutLine.
  int PutLine(const char *text, int length);
  // Ends the section, copies the rest of the package and installs it; then Create
  // again on the same path, whose result it returns. False (package untouched) on a
  // read or write error.
  bool CloseFile();
  // Frees both encoders, closes both files and removes the temporary file.
  void Destroy();

 private:
  void FreeEncoders();
  bool OpenTemp();

  CCheckedFile m_in;
  std::unique_ptr<CAtomicFile> m_tmp;
  std::unique_ptr<FileEncoder> m_reader;
  std::unique_ptr<FileEncoder> m_writer;
  int m_lines = 0;
  bool m_inSection = false;
  std::string m_path;
};
