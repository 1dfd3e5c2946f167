// Provisional user services: what the decision service and start-up call of the
// directory servers, the domain-controller agents and the group cache, until those
// classes land. CUserGroups serves the groups it has been given (AddUserGroups) within
// their time-to-live, looks nothing up, and keeps its cache in mapping_groups.dat; the
// directory-server and domain-controller lists are empty. The login sessions are the
// real CAuthen. The real classes replace this file pair whole.
//
// Thread-safety: each object guards itself with its own lock, held only inside one call.
#pragma once

#include <stdint.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

#include "auth/sessions/Authen.h"
#include "foundation/containers/PtrList.h"
#include "foundation/sync/CriticalSection.h"
#include "foundation/sync/ThreadSafety.h"

// The domain-controller agents of dcserver.conf (none while provisional).
class CListDCServer {
 public:
  CListDCServer() = default;
  CListDCServer(const CListDCServer &) = delete;
  CListDCServer &operator=(const CListDCServer &) = delete;
  bool InitCheckers(bool on);
};

// The directory servers of ldap.conf (none while provisional).
class CListLDAP {
 public:
  CListLDAP() = default;
  CListLDAP(const CListLDAP &) = delete;
  CListLDAP &operator=(const CListLDAP &) = delete;
};

// The groups of each user, kept with a time-to-live.
class CUserGroups {
 public:
  CUserGroups() = default;
  virtual ~CUserGroups() = default;
  CUserGroups(const CUserGroups &) = delete;
  CUserGroups &operator=(const CUserGroups &) = delete;

  // Appends the user's groups (array-new texts the caller frees) to list; a user without
  // a fresh entry gets none. Returns true.
  bool GetUserGroups(const char *user, CListDCServer &dcs, CListLDAP &ldaps, CPtrList &list);
  // Stores the user's groups (the texts of list) as of now minus age seconds.
  bool AddUserGroups(const char *user, CPtrList &list, int age);
  void SetAuthType(eAuthenType type);
  void SetTTL(unsigned seconds);
  void Clear();
  // The cache file (etc/mapping_groups.dat): Load replaces the contents with the file's
  // (false, contents unchanged, when it cannot be opened; false and emptied when it is
  // malformed); Store rewrites it.
  bool Load(const char *path);
  bool Store(const char *path);

 private:
  struct Entry {
    time_t time = 0;
    std::vector<std::string> groups;
  };
  static std::string Key(const char *user);

  CCriticalSection m_cs;
  std::map<std::string, Entry> m_entries KLV_GUARDED_BY(m_cs);
  unsigned m_ttl KLV_GUARDED_BY(m_cs) = 86400;
  eAuthenType m_type KLV_GUARDED_BY(m_cs) = AUTHEN_NONE;
};

extern CListDCServer g_DCServers;
extern CListLDAP g_LDAPServers;
extern CUserGroups g_UserGroups;
