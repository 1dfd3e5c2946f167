// The category map of the BM protocol. A BM proxy names categories as a string of 64
// '0'/'1' flags, one per category of its own (N2H2) list. LoadBMCategories reads those
// foreign names from etc/n2h2.acl into a private set and builds g_categoriesmapper,
// which turns a flag string into a CMask of the daemon's own categories by
// case-insensitive name match.
//
// Ownership: the foreign set and the mapper live until the process ends; the mapper
// owns neither set. Written once at start-up before the workers start, then only read;
// conversions read the own set through its lock.
#pragma once

#include <stdint.h>

#include "filter/categories/CategorySet.h"
#include "filter/categories/Mask.h"

namespace CategoriesTools {

// Thrown by value when a conversion lacks a set or a flag text.
class ExCategorySetsUnstablished {
 public:
  ExCategorySetsUnstablished() = default;
  ExCategorySetsUnstablished(const ExCategorySetsUnstablished &) = default;
  ExCategorySetsUnstablished &operator=(const ExCategorySetsUnstablished &) = default;
};

class CCategoriesMapper {
 public:
  CCategoriesMapper(CCategorySet *from, CCategorySet *to) : m_from(from), m_to(to) {}
  CCategoriesMapper(const CCategoriesMapper &other) = default;
  CCategoriesMapper &operator=(const CCategoriesMapper &other) = default;

  void InitializeAttributes() {
    m_from = nullptr;
    m_to = nullptr;
  }
  // The own category named like foreign category n; empty when there is none.
  CMask SingleMaskConversion(int n);
  // ORs SingleMaskConversion(i) for every '1' among the first 64 characters of flags
  // (read up to its end when shorter).
  CMask GlobalMaskConversion(const char *flags);
  // The same for the bits 0..31 of a value.
  CMask GlobalMaskConversion(uint32_t flags);

 private:
  CCategorySet *m_from;
  CCategorySet *m_to;
};

}  // namespace CategoriesTools

namespace N2H2Wrapper {

class CCategoriesHandler {
 public:
  // Copies up to max names (each cut to 31 characters and terminated) from the lines
  // after "[Content Database]" into consecutive slots. The position of a line is its
  // flag position: a line without '=' gives an empty name; a line starting with '['
  // (the next section) ends the list. Returns the count, or -1 when the file cannot be
  // opened or lacks the label (reported on standard error).
  static int ReadCategoriesFromBM_ACL(const char *path, char names[][32], int max);
};

}  // namespace N2H2Wrapper

// Builds the map for the own set from installDir/etc/n2h2.acl. Always true.
bool LoadBMCategories(CCategorySet *own, const char *installDir);

extern CategoriesTools::CCategoriesMapper *g_categoriesmapper;
