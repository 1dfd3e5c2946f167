// CRPDecoder reads a crp package (such as files/list.crp) section by section: Create
// opens it and reads the index, OpenFile(name) positions on a section, and
// GetLineLength/GetLine read its lines until the section ends (GetLineLength 0 and
// EndOfFile true). Sections can only be visited forward; CloseFile rewinds. An absent
// section reads as empty. Plain-text packages are read as well as encoded ones.
//
// Owns its file, its keyed reader and the index texts. Not thread-safe: one loader
// uses one decoder. Nothing is logged; results report failures.
#pragma once

#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/files/CheckedFile.h"

class FileEncoder;

class CRPDecoder {
 public:
  CRPDecoder();
  ~CRPDecoder();
  CRPDecoder(const CRPDecoder &) = delete;
  CRPDecoder &operator=(const CRPDecoder &) = delete;

  // Opens path and reads its index; false (nothing open) when the file cannot be opened
  // or ends before the index marker.
  bool Create(const char *path);
  // Skips to the next section and returns its name (owned by the decoder); null at the
  // end of the index, of the file or on a read error.
  const char *OpenFile();
  // Moves forward to the named section (exact comparison). True whenever a package is
  // open, also when the section is absent (it then reads as empty).
  bool OpenFile(const char *name);
  // Length of the next line of the section; 0 at the section's end and for an empty line.
  int GetLineLength();
  // Copies the next line into out; its length. At the section's end: empty out, 0, and
  // nothing consumed. 0 with the line kept when size < length + 1; the reader's error
  // code after a read error.
  int GetLine(char *out, int size);
  // True when nothing is open, the index is empty, or the section (or file) has ended.
  bool EndOfFile();
  // Rewinds to the start: the next OpenFile() returns the first section.
  bool CloseFile();
  void Destroy();

 private:
  // Loads the next line into m_pending when none is held; false at the end or on error.
  bool Peek();
  bool OpenReader();
  void FreeIndex();

  CCheckedFile m_file;
  std::unique_ptr<FileEncoder> m_reader;
  std::vector<std::string> m_index;  // the section names, in package order
  size_t m_next = 0;                 // index of the name the next OpenFile() hands out
  std::string m_pending;
  bool m_hasPending = false;
  int m_error = 0;
};
