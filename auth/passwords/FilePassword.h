// CFilePassword holds the local proxy accounts of etc/auth.conf: one text per line,
// "user:password", in file order. The daemon has one, g_PasswordList, filled at start-up
// and reload by LoadPasswordFile and rewritten by the proxy-accounts page through
// StorePasswordFile. The file keeps its clear-text format for the outside authenticators
// that read it; it is written with mode 0600.
//
// The list owns its texts (array new). GetPasswordList hands out copies that the caller
// frees with delete[]. Thread-safe: Add, Remove, RemoveAll, GetPasswordList and the
// loader take m_cs; the position walk (GetFirstPosition...) is unlocked and meant for a
// single thread.
#pragma once

#include "foundation/containers/PtrList.h"
#include "foundation/sync/CriticalSection.h"

class CFilePassword {
 public:
  CFilePassword() = default;
  ~CFilePassword();
  CFilePassword(const CFilePassword &) = delete;
  CFilePassword &operator=(const CFilePassword &) = delete;

  // Appends a copy of an account line (no duplicate check). A line holding a carriage
  // return or a line feed would become several accounts in the file: it is refused and
  // false returned.
  bool Add(const char *line);
  // Removes the first line whose user name (its text before the first ':', within the
  // line's first 127 characters) equals user ignoring case; true when one was removed.
  bool Remove(const char *user);
  // Empties the list; always true.
  bool RemoveAll();
  // Replaces the accounts by copies of other's, line for line (a staged copy of the
  // accounts, which a page changes and stores before it changes those in force).
  void CopyFrom(CFilePassword &other);

  stPtrListNode *GetFirstPosition() const KLV_NO_THREAD_SAFETY_ANALYSIS {
    return m_list.GetHeadPosition();
  }
  // The text at position, moving position on; null past the end.
  const char *GetNextPosition(stPtrListNode *&position) const KLV_NO_THREAD_SAFETY_ANALYSIS;
  const char *GetAtPosition(stPtrListNode *position) const KLV_NO_THREAD_SAFETY_ANALYSIS;

  // Empties out (deleting its texts with delete[]), then appends a copy of every line.
  void GetPasswordList(CPtrList &out);
  int GetCount();

 private:
  friend bool LoadPasswordFile(const char *path, CFilePassword &list);
  void ClearLocked() KLV_REQUIRES(m_cs);

  CCriticalSection m_cs;
  CPtrList m_list KLV_GUARDED_BY(m_cs);  // of char* (new[]), owned
};

// Replaces the accounts of list by every line of path (its text ends at a NUL; carriage
// returns at its end dropped; empty lines kept as empty accounts; a last line without
// line feed kept), all in one step under the list's lock once the file is read.
// False, with the list left empty, when the file cannot be opened for reading.
bool LoadPasswordFile(const char *path, CFilePassword &list);
// Rewrites path crash-safely (mode 0600) with every line followed by "\n", in list
// order. False when the file cannot be written; the old file then stays.
bool StorePasswordFile(const char *path, CFilePassword &list);

extern CFilePassword g_PasswordList;
