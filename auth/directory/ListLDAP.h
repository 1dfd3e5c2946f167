// CListLDAP is the ordered list of the directory servers the daemon uses; its one object,
// g_LDAPServers, is filled from etc/ldap.conf (LDAPFiles.h) at start-up and reload,
// edited by the administration pages and written back after every edit. Servers are
// tried in list order: a login's password, a user's groups (first server that
// succeeds), a user's alias, the user of a certificate; the user and group names of all
// servers are merged for the pickers.
//
// The list owns its CLDAP objects and never lends them out: accessors return new copies
// that the caller deletes, and every lookup runs on a copy taken with GetAt, so the lock
// is never held during a directory operation (a server deleted meanwhile ends a walk).
// Thread-safe: m_cs guards the list and the identifier counter.
#pragma once

#include <stdint.h>

#include <atomic>

#include "auth/directory/LDAP.h"
#include "foundation/containers/PtrList.h"
#include "foundation/sync/CriticalSection.h"

class CListLDAP {
 public:
  CListLDAP() = default;
  ~CListLDAP();
  CListLDAP(const CListLDAP &) = delete;
  CListLDAP &operator=(const CListLDAP &) = delete;

  // A new identifier "ldap%09d" that no server bears (new[], 20 bytes; caller deletes).
  char *GetNewLDAPName();
  void AddLDAP(const CLDAP &server);
  // Copy of the first server with that identifier (exact comparison), or null.
  CLDAP *GetLDAP(const char *name);
  void DelLDAP(const char *name);
  // The first server with that identifier takes every setting of server; false, and
  // nothing added, when none has it (deleted since the caller read it: the pages create
  // a server only with AddLDAP).
  bool ModifyLDAP(const char *name, const CLDAP &server);
  void MoveLDAP(const char *name, bool up);
  int GetSize() const { return m_nSize; }
  // Copy of the server at index, or null when out of range.
  CLDAP *GetAt(int index);
  void Clear();

  // Whether password is right for user: the servers in order; the first that accepts
  // ends the walk with true, the first that refuses the password with false; a server
  // that cannot be used or does not know the user passes on. search: find the user's
  // entry with the administrative account first, else bind as user_name=user,base.
  // An empty user or password is always refused.
  bool CheckUserLDAP(const char *user, const char *password, bool search);

  // The names of all servers: one server's list as it comes; with several, merged,
  // without duplicates, from the greatest name to the smallest (byte order).
  void GetUsers(CPtrList &list);
  void GetGroups(CPtrList &list);
  // The user's groups from the first server that succeeds; false when none does.
  bool GetUserGroups(const char *user, CPtrList &list);
  // The alias of a DN or of an LDAP URL (whose host's server is asked first).
  bool GetUserAlias(const char *text, char *buffer, int size);
  bool GetUserAliasAttribute(const char *attribute, const char *value, char *buffer, int size);

 private:
  // 0 accepted, -1 server unusable or user unknown, -2 password refused.
  static int CheckUserOnServer(CLDAP &server, const char *user, const char *password, bool search);
  stPtrListNode *FindLocked(const char *name) KLV_REQUIRES(m_cs);
  void ClearLocked() KLV_REQUIRES(m_cs);
  void GetNames(bool users, CPtrList &list);

  CCriticalSection m_cs;
  CPtrList m_list KLV_GUARDED_BY(m_cs);  // of CLDAP*, owned
  std::atomic<int> m_nSize{0};           // written under m_cs, read without it
  static int32_t m_iInd;                 // under m_cs; starts at the first use's time
};

extern CListLDAP g_LDAPServers;
