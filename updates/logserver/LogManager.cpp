#include "updates/logserver/LogManager.h"

#include <errno.h>
#include <glob.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>

#include "foundation/containers/Buf.h"
#include "foundation/files/CheckedFile.h"
#include "foundation/system/ProgramSettings.h"

CLogManager g_LogManager;

namespace {

// The files of the installation that a reporting product reads besides the request
// logs, to make sense of their lines: the configuration (which fields a line carries,
// whether addresses, users and groups are encoded, the default language), the rules
// whose names the lines give, the categories with their names in every language, the
// file types and the administrator's own categories. Nothing else is served: the other
// files hold passwords, keys, accounts or settings that no report shows, and several
// are kept readable by their owner only (admin.cfg, adminlog.cfg, auth.conf, ldap.conf,
// dcserver.conf, updates.conf, dist.conf, cluster.conf, cli.conf, the TLS key).
const char *const kReportFiles[] = {"etc/config.conf", "etc/kelvane.conf", "etc/catpriority.txt",
                                    "etc/files.conf", "files/categoryuserex.edu"};

bool IsReportFile(const char *relative) {
  for (const char *name : kReportFiles) {
    if (strcmp(relative, name) == 0) return true;
  }
  return false;
}

std::string BaseName(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool CLogManager::IsServableName(const char *name) {
  return name && IsReportFile(name);
}

void CLogManager::SetDir(const char *dir) {
  if (!dir) return;
  CScopedLock lock(m_cs);
  m_dir = dir;
  m_hasDir = true;
}

void CLogManager::SetChunkSize(unsigned long n) {
  CScopedLock lock(m_cs);
  m_chunkSize = n;
}

unsigned long CLogManager::GetChunkSize() {
  CScopedLock lock(m_cs);
  return m_chunkSize;
}

void CLogManager::SetMask(const char *mask) {
  if (!mask) return;
  CScopedLock lock(m_cs);
  m_mask = mask;
}

void CLogManager::SetKeyChar(char c) {
  CScopedLock lock(m_cs);
  m_keyChar = c;
}

bool CLogManager::GetFileList() {
  CScopedLock lock(m_cs);
  return GetFileListLocked();
}

bool CLogManager::GetFileListLocked() {
  m_files.clear();
  if (!m_hasDir || m_mask.empty()) return false;
  // The mask holds one "%s" for the folder; anything else in it is taken literally.
  std::string pattern = m_mask;
  size_t at = pattern.find("%s");
  if (at != std::string::npos) pattern.replace(at, 2, m_dir);
  glob_t found;
  int r = glob(pattern.c_str(), 0, nullptr, &found);
  if (r != 0 && r != GLOB_NOMATCH) {
    syslog(LOG_ERR, "CLogManager::GetFileList glob() error %d %s", errno, strerror(errno));
    globfree(&found);
    return false;
  }
  for (size_t i = 0; r == 0 && i < found.gl_pathc; ++i)
    m_files.push_back(BaseName(found.gl_pathv[i]));
  globfree(&found);
  return true;
}

int CLogManager::FindLocked(const std::string &name) {
  for (size_t i = 0; i < m_files.size(); ++i) {
    if (m_files[i] == name) return static_cast<int>(i);
  }
  return -1;
}

bool CLogManager::GetFirstFileInList(char *out, int size) {
  CScopedLock lock(m_cs);
  if (m_files.empty() || !out || size <= 0) return false;
  snprintf(out, size, "%s", m_files[0].c_str());
  return true;
}

bool CLogManager::GetNextFileInList(const char *name, char *out, int size) {
  CScopedLock lock(m_cs);
  if (m_files.empty() || !out || size <= 0) return false;
  int i = name ? FindLocked(name) : -1;
  size_t next = i < 0 ? 0 : static_cast<size_t>(i) + 1;
  if (next >= m_files.size()) return false;
  snprintf(out, size, "%s", m_files[next].c_str());
  return true;
}

bool CLogManager::GetLogs(const char *name, long long offset, CBuf &answer) {
  CScopedLock lock(m_cs);
  if (!name || !m_hasDir) return false;
  GetFileListLocked();
  std::string current;
  if (strcmp(name, "NULL") == 0) {
    if (m_files.empty()) return answer.BufConcat("NoData\n", 7);
    current = m_files[0];
    offset = 0;
  } else {
    current = std::string(name).substr(0, 255);
  }
  for (;;) {
    // Only names of the list are opened: any other name restarts at the oldest file.
    int index = FindLocked(current);
    CCheckedFile file;
    off_t size = 0;
    if (index >= 0 && offset >= 0) {
      file = CCheckedFile((m_dir + "/" + current).c_str(), "rb");
      if (file && fseeko(file.Get(), 0, SEEK_END) == 0) size = ftello(file.Get());
    }
    if (!file || size <= offset || fseeko(file.Get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
      size_t next = index >= 0 ? static_cast<size_t>(index) + 1 : 0;
      if (next >= m_files.size()) return answer.BufConcat("NoData\n", 7);
      current = m_files[next];
      offset = 0;
      continue;
    }
    answer.BufConcat("LogData\n", 8);
    answer.BufConcat(current.data(), current.size());
    answer.BufConcatChar('\n');
    answer.BufConcatAndSetSpy("0000000000000", 13);
    answer.BufConcatChar('\n');
    unsigned long taken = 0;
    char block[4096];
    while (taken < m_chunkSize) {
      size_t n = fread(block, 1, sizeof block, file.Get());
      if (n == 0) break;
      if (n == sizeof block && taken + n <= m_chunkSize) {
        answer.BufConcat(block, n);
        taken += n;
        continue;
      }
      const char *key = static_cast<const char *>(memrchr(block, m_keyChar, n));
      if (!key) {
        answer.BufConcat(block, n);
        taken += n;
        continue;
      }
      size_t keep = key - block + 1;
      answer.BufConcat(block, keep);
      taken += keep;
      break;
    }
    char next[32];
    snprintf(next, sizeof next, "%013llu",
             static_cast<unsigned long long>(offset) + static_cast<unsigned long long>(taken));
    answer.ReplaceInSpy(next, 13);
    return true;
  }
}

bool CLogManager::GetMonitorFromCopy(const char *copy, int size, CBuf &answer) {
  if (!copy || size <= 0) return answer.BufConcat("NoData\n", 7), true;
  answer.BufConcat("MonitorData\n", 12);
  answer.BufConcat(copy, static_cast<unsigned long>(size));
  return true;
}

bool CLogManager::GetKelvaneFile(const char *name, CBuf &answer) {
  if (!name) return false;
  CScopedLock lock(m_cs);
  bool served = false;
  if (IsServableName(name) && g_szInstallDir) {
    // Links are followed only to a file of the list inside the installation, so that a
    // listed name never leads to a secret.
    char root[PATH_MAX], real[PATH_MAX];
    std::string path = KlvInstallPath(name);
    struct stat st;
    if (realpath(g_szInstallDir, root) && realpath(path.c_str(), real) &&
        strncmp(real, root, strlen(root)) == 0 && real[strlen(root)] == '/' &&
        IsReportFile(real + strlen(root) + 1) && stat(real, &st) == 0 && S_ISREG(st.st_mode)) {
      CCheckedFile file(real, "rb");
      if (file) {
        answer.BufConcat("KelvaneFile\n", 12);
        char block[4096];
        size_t n;
        while ((n = fread(block, 1, sizeof block, file.Get())) > 0) answer.BufConcat(block, n);
        served = true;
      }
    }
  }
  if (!served) answer.BufConcat("NoData\n", 7);
  return true;
}
