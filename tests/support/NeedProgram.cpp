/*
 * Looks programs up on disk the way a shell does, with the sbin folders added, and reads the
 * environment switch that turns missing-program failures into skips.
 */
#include "tests/support/NeedProgram.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

namespace klvtest {

namespace {

bool Executable(const std::string &path) {
  struct stat st;
  // A directory, or a file of that name without execute permission, does not count.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string FindProgram(const std::string &name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return Executable(name) ? name : "";
  const char *path = getenv("PATH");
  std::string dirs = path ? path : "";
  // Appended after PATH, so a PATH entry of the same name wins; empty entries from "::" or an
  // unset PATH are skipped below.
  dirs += ":/usr/sbin:/sbin:/usr/local/sbin";
  std::istringstream in(dirs);
  for (std::string dir; std::getline(in, dir, ':');) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (Executable(candidate)) return candidate;
  }
  return "";
}

std::string MissingPrograms(const std::vector<std::string> &names) {
  std::string missing;
  for (const std::string &name : names)
    if (FindProgram(name).empty()) missing += (missing.empty() ? "" : ", ") + name;
  return missing;
}

bool SkipsAllowed() {
  const char *allow = getenv("KLV_ALLOW_SKIPS");
  // Only the exact value "1" counts; values such as "true" or "yes" leave skips off.
  return allow && strcmp(allow, "1") == 0;
}

}  // namespace klvtest
