/*
 * Finds the proxy's password file from a directive in its configuration file and lists the account
 * names in that file, both under one lock. GetUsers rereads the configuration on every call, so a
 * changed password path is picked up. It keeps the last path found when no directive names one.
 */
#include "auth/passwords/ConfSquid.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/files/CheckedFile.h"

CConfSquid *g_pclConfSquid = nullptr;

namespace {

const char kDirective[] = "auth_param basic program";

// Calls fn(line, length) for every line of file, line feed included, whatever its length.
template <typename Fn>
void ForEachLine(FILE *file, Fn fn) {
  char *line = nullptr;
  size_t capacity = 0;
  ssize_t n;
  while ((n = getline(&line, &capacity, file)) >= 0) fn(line, static_cast<size_t>(n));
  free(line);
}

}  // namespace

CConfSquid::CConfSquid(const char *configPath) : m_configPath(configPath ? configPath : "") {}

int CConfSquid::GetFilePasswd() {
  CScopedLock lock(m_cs);
  return GetFilePasswdLocked();
}

int CConfSquid::GetFilePasswdLocked() {
  CCheckedFile file(m_configPath.c_str(), "r");
  if (!file) return -2;
  std::string found;
  ForEachLine(file.Get(), [&found](char *line, size_t) {
    while (*line == ' ') ++line;
    // Leading blanks are skipped; the directive must then start the line.
    if (strncmp(line, kDirective, sizeof(kDirective) - 1) != 0) return;
    // Words are separated by blanks only: a tab joins the program and the file into one
    // word, and then no password file is named.
    char *save = nullptr;
    char *program = strtok_r(line + sizeof(kDirective) - 1, " ", &save);
    char *passwords = program ? strtok_r(nullptr, " ", &save) : nullptr;
    if (!passwords) return;
    size_t n = strlen(passwords);
    // Only a password path that ends the line carries the line feed; one followed by another word
    // has none.
    if (n > 0 && passwords[n - 1] == '\n') passwords[n - 1] = '\0';
    found = passwords;
  });
  // A run that names no file keeps the earlier path and still returns 0.
  if (!found.empty()) m_passwordPath = found;
  return 0;
}

int CConfSquid::GetUsers(CPtrList &list) {
  while (!list.IsEmpty()) delete[] static_cast<char *>(list.RemoveHead());
  CScopedLock lock(m_cs);
  int rc = GetFilePasswdLocked();
  if (rc != 0) return rc;
  if (m_passwordPath.empty()) return 0;
  CCheckedFile file(m_passwordPath.c_str(), "r");
  if (!file) return -1;
  int count = 0;
  ForEachLine(file.Get(), [&](char *line, size_t n) {
    char *colon = static_cast<char *>(memchr(line, ':', n));
    // Example: "jdoe:xyz\n" gives "jdoe"; an empty line gives "\n".
    size_t len = colon ? static_cast<size_t>(colon - line) : n;
    char *user = new char[len + 1];
    memcpy(user, line, len);
    user[len] = '\0';
    list.AddTail(user);
    ++count;
  });
  return count;
}

std::string CConfSquid::GetPasswordFilePath() {
  CScopedLock lock(m_cs);
  return m_passwordPath;
}
