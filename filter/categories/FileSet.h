// CFileSet is the list of file-type names (extensions) that an access rule can name;
// a type is known by its index and, for the first 32, by the bit 1 << index. The set
// owns its names. The daemon's set is one of its decision tables
// (filter/rules/DecisionTables.h), filled from etc/files.conf by LoadFileSet at start-up
// and on reload into a fresh set. No lock: a set is filled before it is shared, and only
// read afterwards.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

class CFileSet {
 public:
  CFileSet() = default;
  ~CFileSet() = default;
  CFileSet(const CFileSet &) = delete;
  CFileSet &operator=(const CFileSet &) = delete;

  // Frees everything; n >= 1 gives n empty entries, else an empty set.
  void Create(int n);
  int Size() const { return static_cast<int>(m_names.size()); }
  // Replaces the name of entry i with a copy; false when there is no entry i.
  bool SetFile(int i, const char *name);
  // Copies the name of entry i into out when given (out must hold length + 1); its
  // length, or 0 and an empty out when there is no such entry or it has no name.
  int GetName(int i, char *out) const;
  // Index of the first entry whose name begins with name (case-insensitive over the
  // length of name); -1 for a null name or when none.
  int GetIdx(const char *name) const;
  // Index of the lowest set bit among the first Size() (at most 32) bits; -1 when none.
  int GetIdx(uint32_t bits) const;
  // 1 << index; 0 when the index is not among the first 32 entries.
  uint32_t GetMask(int i) const;
  uint32_t GetMask(const char *name) const;
  void Swap(CFileSet &other) { m_names.swap(other.m_names); }

 private:
  std::vector<std::string> m_names;
};

// Fills set from a files.conf text file: first line N, then N names (only the first 32
// characters of a line count; "\r\n" allowed). N < 1 gives an empty set and true. A
// missing file, a first line without a number or a file with fewer than N names gives
// false and leaves set as it was, so a failed reload keeps the previous types.
bool LoadFileSet(const char *path, CFileSet &set);
