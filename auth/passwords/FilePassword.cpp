#include "auth/passwords/FilePassword.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "foundation/files/AtomicFile.h"
#include "foundation/files/CheckedFile.h"

CFilePassword g_PasswordList;

namespace {

char *CopyText(const char *text) {
  size_t n = strlen(text);
  char *copy = new char[n + 1];
  memcpy(copy, text, n + 1);
  return copy;
}

// The user name of an account line, as Remove compares it: the text before the first
// ':' among the line's first 127 characters.
std::string UserOfLine(const char *line) {
  std::string head(line, strnlen(line, 127));
  size_t colon = head.find(':');
  if (colon != std::string::npos) head.resize(colon);
  return head;
}

}  // namespace

CFilePassword::~CFilePassword() {
  CScopedLock lock(m_cs);
  ClearLocked();
}

void CFilePassword::ClearLocked() {
  while (!m_list.IsEmpty()) delete[] static_cast<char *>(m_list.RemoveHead());
}

bool CFilePassword::Add(const char *line) {
  if (!line || strpbrk(line, "\r\n")) return false;
  CScopedLock lock(m_cs);
  m_list.AddTail(CopyText(line));
  return true;
}

bool CFilePassword::Remove(const char *user) {
  if (!user) return false;
  CScopedLock lock(m_cs);
  for (stPtrListNode *pos = m_list.GetHeadPosition(); pos;) {
    stPtrListNode *here = pos;
    char *line = static_cast<char *>(m_list.GetNext(pos));
    if (strcasecmp(UserOfLine(line).c_str(), user) == 0) {
      m_list.RemoveAt(here);
      delete[] line;
      return true;
    }
  }
  return false;
}

bool CFilePassword::RemoveAll() {
  CScopedLock lock(m_cs);
  ClearLocked();
  return true;
}

void CFilePassword::CopyFrom(CFilePassword &other) {
  CPtrList lines;
  other.GetPasswordList(lines);
  CScopedLock lock(m_cs);
  ClearLocked();
  while (!lines.IsEmpty()) m_list.AddTail(lines.RemoveHead());
}

const char *CFilePassword::GetNextPosition(stPtrListNode *&position) const {
  return static_cast<const char *>(m_list.GetNext(position));
}

const char *CFilePassword::GetAtPosition(stPtrListNode *position) const {
  return static_cast<const char *>(m_list.GetAt(position));
}

void CFilePassword::GetPasswordList(CPtrList &out) {
  while (!out.IsEmpty()) delete[] static_cast<char *>(out.RemoveHead());
  CScopedLock lock(m_cs);
  for (stPtrListNode *pos = m_list.GetHeadPosition(); pos;)
    out.AddTail(CopyText(static_cast<const char *>(m_list.GetNext(pos))));
}

int CFilePassword::GetCount() {
  CScopedLock lock(m_cs);
  return m_list.GetCount();
}

bool LoadPasswordFile(const char *path, CFilePassword &list) {
  // The lines are read into a list of our own and put in place under one lock: a store
  // from the accounts page meanwhile writes the old accounts, never a part of the file.
  CPtrList lines;
  CCheckedFile file;
  if (path) file = CCheckedFile(path, "r");
  if (!file) {
    CScopedLock lock(list.m_cs);
    list.ClearLocked();
    return false;
  }
  // Whole lines of any length: a line dropped here would be gone from the file at the
  // next store, and the account with it.
  char *line = nullptr;
  size_t capacity = 0;
  ssize_t n;
  while (getline(&line, &capacity, file.Get()) >= 0) {
    // A NUL inside a line ends its text; the rest of such a line is not an account. The
    // line end goes from that text with every carriage return before it: one left at the
    // end of an account would become a line end when the list is stored.
    n = static_cast<ssize_t>(strlen(line));
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    while (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
    lines.AddTail(CopyText(line));
  }
  free(line);
  CScopedLock lock(list.m_cs);
  list.ClearLocked();
  while (!lines.IsEmpty()) list.m_list.AddTail(lines.RemoveHead());
  return true;
}

bool StorePasswordFile(const char *path, CFilePassword &list) {
  if (!path) return false;
  CPtrList lines;
  list.GetPasswordList(lines);
  CAtomicFile file(path, 0600);
  bool ok = file.Stream() != nullptr;
  while (!lines.IsEmpty()) {
    char *line = static_cast<char *>(lines.RemoveHead());
    if (ok) ok = file.Puts(line) && file.Puts("\n");
    delete[] line;
  }
  return ok && file.Commit();
}
