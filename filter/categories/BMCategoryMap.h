// The category map of the BM protocol. A BM proxy names categories as a string of 64
// '0'/'1' flags, one per category of its own (N2H2) list. LoadBMCategories reads those
// foreign names from etc/n2h2.acl into a private set and builds g_categoriesmapper,
// which turns a flag string into a CMask of a set of the daemon's own categories (the one
// the question is decided with) by case-insensitive name match.
//
// Ownership: the foreign set and the mapper live until the process ends; the mapper
// does not own the foreign set. Written once at start-up before the workers start, then
// only read; conversions read the sets through their locks.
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
  explicit CCategoriesMapper(const CCategorySet *from) : m_from(from) {}
  CCategoriesMapper(const CCategoriesMapper &other) = default;
  CCategoriesMapper &operator=(const CCategoriesMapper &other) = default;

  void InitializeAttributes() { m_from = nullptr; }
  // The category of own named like foreign category n; empty when there is none.
  CMask SingleMaskConversion(const CCategorySet &own, int n) const;
  // ORs SingleMaskConversion(i) for every '1' among the first 64 characters of flags
  // (read up to its end when shorter).
  CMask GlobalMaskConversion(const CCategorySet &own, const char *flags) const;
  // The same for the bits 0..31 of a value.
  CMask GlobalMaskConversion(const CCategorySet &own, uint32_t flags) const;

 private:
  const CCategorySet *m_from;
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

// Builds the map from installDir/etc/n2h2.acl, reading as many foreign names as own holds
// categories, plus two (at most 64). Always true.
bool LoadBMCategories(const CCategorySet &own, const char *installDir);

extern CategoriesTools::CCategoriesMapper *g_categoriesmapper;
