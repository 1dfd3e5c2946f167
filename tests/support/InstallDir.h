// CScopedInstallDir points the program's installation folder (g_szInstallDir) at a
// test's folder and gives the previous value back when it goes out of scope.
#pragma once

#include <string>

class CScopedInstallDir {
 public:
  explicit CScopedInstallDir(const std::string &path);
  ~CScopedInstallDir();
  CScopedInstallDir(const CScopedInstallDir &) = delete;
  CScopedInstallDir &operator=(const CScopedInstallDir &) = delete;

  // Points the installation at another folder until the scope ends.
  void Set(const std::string &path);

 private:
  char *m_saved;
  std::string m_path;
};
