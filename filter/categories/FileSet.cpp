/*
 * Keeps the file-type names an access rule can name and finds them by prefix or by bit.
 * LoadFileSet reads files.conf into a fresh set and swaps it into the caller's set only after
 * every line was read, so any failure returns false with the old names in place.
 */
#include "filter/categories/FileSet.h"
#include "foundation/files/CheckedFile.h"
#include "foundation/text/TextHelpers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

void CFileSet::Create(int n) {
  m_names.assign(n > 0 ? n : 0, std::string());
}

bool CFileSet::SetFile(int i, const char *name) {
  if (i < 0 || i >= Size()) return false;
  m_names[i] = name ? name : "";
  return true;
}

int CFileSet::GetName(int i, char *out) const {
  if (out) *out = '\0';
  if (i < 0 || i >= Size()) return 0;
  if (out) memcpy(out, m_names[i].c_str(), m_names[i].size() + 1);
  return static_cast<int>(m_names[i].size());
}

int CFileSet::GetIdx(const char *name) const {
  if (!name) return -1;
  size_t len = strlen(name);
  for (int i = 0; i < Size(); i++)
    if (strncasecmp(m_names[i].c_str(), name, len) == 0) return i;
  return -1;
}

int CFileSet::GetIdx(uint32_t bits) const {
  // Only the first 32 entries own a bit of the 32-bit word.
  for (int i = 0; i < Size() && i < 32; i++)
    if (bits & (1u << i)) return i;
  return -1;
}

uint32_t CFileSet::GetMask(int i) const {
  if (i < 0 || i >= Size() || i >= 32) return 0;
  return 1u << i;
}

uint32_t CFileSet::GetMask(const char *name) const {
  return GetMask(GetIdx(name));
}

bool LoadFileSet(const char *path, CFileSet &set) {
  if (!path) return false;
  CCheckedFile fp(path, "r");
  if (!fp) return false;

  std::string line;
  int n = 0;
  // A negative count skips the loop below and gives an empty set with true.
  if (!klv::foundation::ReadCappedLine(fp.Get(), 32, line) || sscanf(line.c_str(), "%d", &n) != 1)
    return false;
  // Names are gathered first, so a huge count in a short file costs nothing.
  std::vector<std::string> names;
  for (int i = 0; i < n; i++) {
    if (!klv::foundation::ReadCappedLine(fp.Get(), 32, line)) return false;
    names.push_back(line);
  }
  CFileSet fresh;
  fresh.Create(n);
  for (int i = 0; i < n; i++) fresh.SetFile(i, names[i].c_str());
  set.Swap(fresh);
  return true;
}
