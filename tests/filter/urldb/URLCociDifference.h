// DifferenceOf compares two CURLCoci values through every accessor: "" when they read the
// same, else the name of the first reading that differs. For the tests that hold two ways
// of making a value to give the same one.
#pragma once

#include <string.h>

#include <string>

#include "filter/urldb/URLCoci.h"

namespace klvtest {

// "" when a and b read the same in every accessor, else the name of the first that differs.
inline std::string DifferenceOf(const CURLCoci &a, const CURLCoci &b) {
  char x[CURLCoci::kMaxText + 1], y[CURLCoci::kMaxText + 1];
  struct Text {
    const char *name;
    int (CURLCoci::*read)(char *) const;
  } texts[] = {{"URLCoci", &CURLCoci::URLCoci},   {"URLCociNoSlash", &CURLCoci::URLCociNoSlash},
               {"URL", &CURLCoci::URL},           {"Scheme", &CURLCoci::Scheme},
               {"User", &CURLCoci::User},         {"Password", &CURLCoci::Password},
               {"Host", &CURLCoci::Host},         {"Port", &CURLCoci::Port},
               {"Path", &CURLCoci::Path},         {"Object", &CURLCoci::Object},
               {"Params", &CURLCoci::Params},     {"Query", &CURLCoci::Query},
               {"Fragment", &CURLCoci::Fragment}, {"FileType", &CURLCoci::FileType}};
  for (const Text &t : texts) {
    int n = (a.*t.read)(x), m = (b.*t.read)(y);
    if (n != m || memcmp(x, y, static_cast<size_t>(n) + 1) != 0) return t.name;
  }
  if (a.CociLen() != b.CociLen() || memcmp(a.CociText(), b.CociText(), a.CociLen() + 1u) != 0)
    return "CociText";
  for (int n = 0; n < 4; n++) {
    if (a.URLCoci(x, n) != b.URLCoci(y, n) || strcmp(x, y) != 0) return "URLCoci(n)";
    if (a.CociParentOffset(n) != b.CociParentOffset(n)) return "CociParentOffset";
    if (a.HostDepthLen(n) != b.HostDepthLen(n)) return "HostDepthLen";
  }
  if (a.isQuery() != b.isQuery()) return "isQuery";
  if (a.isWildcard() != b.isWildcard()) return "isWildcard";
  if (a.IsHostValidIP() != b.IsHostValidIP()) return "IsHostValidIP";
  if (a.HostDepth() != b.HostDepth()) return "HostDepth";
  if (a.IsExpression() != b.IsExpression()) return "IsExpression";
  if (a.isRoot() != b.isRoot()) return "isRoot";
  if (a.isFileText() != b.isFileText()) return "isFileText";
  if (a.PathDepth() != b.PathDepth()) return "PathDepth";
  return "";
}

}  // namespace klvtest
