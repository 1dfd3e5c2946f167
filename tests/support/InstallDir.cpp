/*
 * Points g_szInstallDir into the object's own string copy, which stays valid until the next Set,
 * and restores the saved pointer on destruction.
 */
#include "tests/support/InstallDir.h"

#include "foundation/system/ProgramSettings.h"

CScopedInstallDir::CScopedInstallDir(const std::string &path) : m_saved(g_szInstallDir) {
  Set(path);
}

CScopedInstallDir::~CScopedInstallDir() {
  g_szInstallDir = m_saved;
}

void CScopedInstallDir::Set(const std::string &path) {
  m_path = path;
  g_szInstallDir = &m_path[0];
}
