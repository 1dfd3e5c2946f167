// CTempDir makes a fresh folder under $TMPDIR (or /tmp) for one test and removes it,
// with everything inside, when the test ends.
#pragma once

#include <string>

class CTempDir {
 public:
  CTempDir();
  ~CTempDir();
  CTempDir(const CTempDir &) = delete;
  CTempDir &operator=(const CTempDir &) = delete;

  const std::string &Path() const { return m_path; }
  // Path of a name inside the folder.
  std::string File(const std::string &name) const { return m_path + "/" + name; }
  // Writes content to a file inside the folder (creating sub-folders) and returns its path.
  std::string Write(const std::string &name, const std::string &content) const;
  // Whole content of a file; empty when it cannot be read.
  static std::string Read(const std::string &path);

 private:
  std::string m_path;
};
