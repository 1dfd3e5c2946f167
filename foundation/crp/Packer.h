// Packer joins named member files into one crp package and reads it back. A package
// is one encoded line stream (Encoder.h) under the package key:
//   the creation time (decimal seconds), the n member names one per line,
//   the marker "%%%crp1.0endmagic", n,
//   then per member: its lines, the marker line, the number of its lines.
// check() is the structural test the update client runs before installing a package
// (no authenticity: a package fetched over plain HTTP is trusted as it is).
// The key is a parameter; null means the installation's package key (KlvKeys().package).
// A Packer is a local object of one caller; no lock. It owns its member names.
#pragma once

#include "foundation/crp/PackageKey.h"

#include <stdint.h>

#include <string>
#include <vector>

class FileEncoder;

class Packer {
 public:
  explicit Packer(const char *key = nullptr);
  ~Packer();
  Packer(const Packer &) = delete;
  Packer &operator=(const Packer &) = delete;

  void Clear();
  // Reads the header from a reader at the start of a package: time, names, marker and a
  // count that must equal the names read.
  bool readHeader(FileEncoder &reader);
  // Whole structural check of a package file: header, then every member's line count.
  bool check(const char *path);
  // Writes a package at path from n member files (plain or encoded) in directory; empty
  // lines are skipped. Written through a temporary file: on failure the old file at path
  // stays as it was. Refuses empty names, names with control characters, and member
  // lines that begin with the marker (they would end the member early).
  bool pack(const char *path, const char *directory, int n, char **names);
  // Writes each member as an encoded file in directory. Refuses names that are empty,
  // hold a '/', or are "." or ".."; never follows a link at the output path.
  bool unpack(const char *path, const char *directory);
  // directory + '/' (unless it ends in '/' or '\\') + name; "./" + name without a
  // directory. malloc'd: the caller frees it with free().
  static const char *composePath(const char *directory, const char *name);

  int GetCount() const { return static_cast<int>(m_names.size()); }
  const char *GetName(int i) const;
  int64_t GetTime() const { return m_time; }

 private:
  const unsigned char *Key() const;
  static bool IsMarker(const std::string &line);

  std::vector<std::string> m_names;
  int64_t m_time = 0;
  std::string m_key;
  bool m_hasKey = false;
};
