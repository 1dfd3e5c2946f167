// CConfSquid finds the proxy's password file through the proxy's own configuration
// file (the "auth_param basic program <program> <password file>" directive) and lists
// the user names of that password file, for the user pickers when the proxy names the
// users from its own password file. Both files belong to the proxy and are only read.
//
// The daemon has one, created at start-up for "<installation>/squid/etc/squid.conf" and
// reached through g_pclConfSquid. GetUsers hands out texts (array new) that the caller
// frees. Thread-safe: GetUsers and GetFilePasswd hold m_cs for their whole run.
#pragma once

#include <string>

#include "foundation/containers/PtrList.h"
#include "foundation/sync/CriticalSection.h"

class CConfSquid {
 public:
  // Keeps a copy of the configuration file's path; reads nothing yet.
  explicit CConfSquid(const char *configPath);
  ~CConfSquid() = default;
  CConfSquid(const CConfSquid &) = delete;
  CConfSquid &operator=(const CConfSquid &) = delete;

  // Reads the configuration file for the password file's path; the last directive that
  // names one wins, and a path once found stays known. 0, or -2 when the configuration
  // file cannot be opened.
  int GetFilePasswd();
  // Empties list (deleting its texts), then appends every user name of the password
  // file: the text of each line before its first ':' (a line without ':' gives its whole
  // text, line feed included). Returns their count, 0 when no password file is named,
  // -1 when it cannot be read, -2 when the configuration file cannot be read.
  int GetUsers(CPtrList &list);
  // The password file found so far ("" when none).
  std::string GetPasswordFilePath();

 private:
  int GetFilePasswdLocked() KLV_REQUIRES(m_cs);

  const std::string m_configPath;
  CCriticalSection m_cs;
  std::string m_passwordPath KLV_GUARDED_BY(m_cs);  // empty until found
};

// Created by the daemon's start-up, deleted by its Exit; null before.
extern CConfSquid *g_pclConfSquid;
