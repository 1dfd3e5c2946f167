// An installation folder for the fuzz targets whose loaders find their files by their
// place in an installation, or that store what they loaded to read it again: made once
// in shared memory (tmpfs, so the loaders' fsyncs cost nothing), named by
// g_szInstallDir, with etc/, logs/, files/ and manager/eng/, and removed when the fuzzer
// ends.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "foundation/system/ProgramSettings.h"

class CFuzzInstall {
 public:
  static CFuzzInstall &Get() {
    static CFuzzInstall install;
    return install;
  }
  CFuzzInstall(const CFuzzInstall &) = delete;
  CFuzzInstall &operator=(const CFuzzInstall &) = delete;

  const std::string &Root() const { return m_root; }
  std::string Path(const char *rel) const { return m_root + "/" + rel; }
  // Writes the bytes as the file rel; false when it cannot be written whole.
  bool Put(const char *rel, const void *data, size_t size) const {
    FILE *f = fopen(Path(rel).c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
  }
  // The whole file rel; empty when it cannot be read.
  std::string Read(const char *rel) const {
    std::string text;
    FILE *f = fopen(Path(rel).c_str(), "rb");
    if (!f) return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    return text;
  }

 private:
  CFuzzInstall() {
    char dir[] = "/dev/shm/klv-fuzz-XXXXXX";
    if (!mkdtemp(dir)) abort();
    m_root = dir;
    for (const char *sub : {"etc", "logs", "files", "manager", "manager/eng"})
      mkdir(Path(sub).c_str(), 0700);
    g_szInstallDir = strdup(m_root.c_str());
    static std::string made = m_root;
    atexit([] { system(("rm -rf '" + made + "'").c_str()); });
  }

  std::string m_root;
};
