/*
 * Checks values against the cluster.conf line format and writes single lines in that format.
 */
#include "cluster/model/ClusterConfFile.h"

namespace klv {
namespace cluster {

bool IsStorableConfValue(const std::string &value) {
  if (value.size() > kMaxConfValue) return false;
  for (char c : value)
    if (c == '"' || c == '#' || c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

bool PutConfLine(FILE *file, const char *keyword, const char *value) {
  if (!file || !keyword) return false;
  int written =
      value ? fprintf(file, "%s \"%s\"\r\n", keyword, value) : fprintf(file, "%s\r\n", keyword);
  // fprintf returns a negative count on an output error, and any line it writes contains at least
  // the keyword and CR LF.
  return written > 0;
}

}  // namespace cluster
}  // namespace klv
