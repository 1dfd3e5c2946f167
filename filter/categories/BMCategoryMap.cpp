/*
 * Converts category numbers of a foreign category set, whose names are read from the [Content
 * Database] section of etc/n2h2.acl, into masks of the program's own category set, matching by
 * name. LoadBMCategories reads the names, swaps them into a process-lifetime foreign set and
 * points g_categoriesmapper at a static mapper over that set. The mapper turns a single index, a
 * '0'/'1' flag string or a 32-bit flag word into one CMask by OR-ing the single conversions.
 */
#include "filter/categories/BMCategoryMap.h"
#include "foundation/files/CheckedFile.h"
#include "foundation/text/TextHelpers.h"

#include <stdio.h>
#include <string.h>

#include <string>

CategoriesTools::CCategoriesMapper *g_categoriesmapper = nullptr;

namespace CategoriesTools {

// Throws when no foreign set is bound. An out-of-range index or an unnamed category gives an empty
// mask; otherwise the name is looked up in own.
CMask CCategoriesMapper::SingleMaskConversion(const CCategorySet &own, int n) const {
  if (!m_from) throw ExCategorySetsUnstablished();
  CMask none;
  if (n < 0 || n >= m_from->Size(CAT_ANY)) return none;
  char name[klv::filter::kMaxCategoryTextLen + 1];
  if (m_from->GetName(n, name, CAT_ANY) == 0) return none;
  return own.GetMask(name);
}

// Reads up to 64 characters, stopping at the NUL; "0101" maps foreign categories 1 and 3.
CMask CCategoriesMapper::GlobalMaskConversion(const CCategorySet &own, const char *flags) const {
  if (!flags) throw ExCategorySetsUnstablished();
  CMask m;
  for (int i = 0; i < 64 && flags[i]; i++)
    if (flags[i] == '1') m |= SingleMaskConversion(own, i);
  return m;
}

// Bit i stands for foreign category i, for indexes 0 to 31.
CMask CCategoriesMapper::GlobalMaskConversion(const CCategorySet &own, uint32_t flags) const {
  CMask m;
  for (int i = 0; i < 32; i++)
    if (flags & (1u << i)) m |= SingleMaskConversion(own, i);
  return m;
}

}  // namespace CategoriesTools

namespace N2H2Wrapper {

// Returns -1 when the file or its label is missing, otherwise the number of names stored.
int CCategoriesHandler::ReadCategoriesFromBM_ACL(const char *path, char names[][32], int max) {
  CCheckedFile fp(path ? fopen(path, "r") : nullptr);
  if (!fp) {
    perror("Unable to locate file for categories handling: ");
    perror(path ? path : "(null)");
    perror("\n");
    return -1;
  }
  static const char kLabel[] = "[Content Database]";
  std::string line;
  bool found = false;
  while (klv::foundation::ReadCappedLine(fp.Get(), 126, line)) {
    if (line.compare(0, sizeof(kLabel) - 1, kLabel) == 0) {
      found = true;
      break;
    }
  }
  if (!found) {
    perror("Unable to find ");
    perror(kLabel);
    perror("label in ACL file\n");
    return -1;
  }
  int count = 0;
  while (count < max && klv::foundation::ReadCappedLine(fp.Get(), 126, line)) {
    if (!line.empty() && line[0] == '[') break;
    size_t eq = line.find('=');
    // A line without '=' still takes a slot with an empty name, so later indexes stay aligned.
    std::string name = eq == std::string::npos ? std::string() : line.substr(0, eq);
    // Cut to 31 characters so the name and its NUL fit a 32-byte slot.
    if (name.size() > 31) name.resize(31);
    memcpy(names[count], name.c_str(), name.size() + 1);
    count++;
  }
  return count;
}

}  // namespace N2H2Wrapper

bool LoadBMCategories(const CCategorySet &own, const char *installDir) {
  // Allocated once and never freed; the mapper keeps pointing at it.
  static CCategorySet *foreign = new CCategorySet();
  int max = own.Size(CAT_ANY) + 2;
  // Capped at 64 to fit names.
  if (max > 64) max = 64;
  char names[64][32];
  std::string path = std::string(installDir ? installDir : "") + "/etc/n2h2.acl";
  int count = N2H2Wrapper::CCategoriesHandler::ReadCategoriesFromBM_ACL(path.c_str(), names, max);
  // When nothing is read, the foreign set keeps its earlier names, and the function still returns
  // true.
  if (count > 0) {
    CCategorySet fresh;
    fresh.Create(count, 1);
    for (int i = 0; i < count; i++) fresh.SetCategory(i, names[i]);
    foreign->Swap(fresh);
  }
  // One mapper for the life of the process: a second call re-points it instead of
  // leaving an older one behind.
  static CategoriesTools::CCategoriesMapper mapper(nullptr);
  mapper = CategoriesTools::CCategoriesMapper(foreign);
  g_categoriesmapper = &mapper;
  return true;
}
