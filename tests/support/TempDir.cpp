/*
 * Creates a unique folder with mkdtemp and deletes its whole tree on destruction; Write and Read
 * are plain binary file I/O.
 */
#include "tests/support/TempDir.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

CTempDir::CTempDir() {
  const char *base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/klvtest.XXXXXX";
  if (!mkdtemp(&tmpl[0])) throw std::runtime_error("mkdtemp failed");
  m_path = tmpl;
}

CTempDir::~CTempDir() {
  // FTW_DEPTH visits contents before their folder, so each folder is already empty when it is
  // removed; FTW_PHYS removes symbolic links instead of following them.
  nftw(
      m_path.c_str(),
      [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

std::string CTempDir::Write(const std::string &name, const std::string &content) const {
  std::string path = File(name);
  // Creates each folder along the way: for "a/b/c.txt" it makes a, then a/b, ignoring mkdir errors
  // such as an existing folder.
  for (size_t i = m_path.size() + 1; (i = path.find('/', i)) != std::string::npos; ++i)
    mkdir(path.substr(0, i).c_str(), 0755);
  std::ofstream out(path, std::ios::binary);
  out << content;
  return path;
}

std::string CTempDir::Read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
