// Provisional user services: what the decision service calls of users and
// authentication that is not built yet. CUserGroups serves the groups it has been given
// (AddUserGroups) within their time-to-live and looks nothing up; the directory-server
// and domain-controller lists are empty and find nobody. The login sessions (CAuthen,
// g_Authen) are the real ones, included from auth/. The real classes replace this file
// pair whole.
//
// Thread-safety: each object guards itself with its own lock, held only inside one call.
#pragma once

#include <stdint.h>
#include <time.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "auth/sessions/Authen.h"
#include "foundation/containers/CacheStrStr.h"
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
  // Whether password is right for user: no server accepts anyone while provisional.
  bool CheckUserLDAP(const char *user, const char *password, bool search);
  // The login name of the entry whose attribute holds value: none while provisional.
  bool GetUserAliasAttribute(const char *attribute, const char *value, char *buffer, int size);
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

 private:
  struct Entry {
    time_t time = 0;
    std::vector<std::string> groups;
  };
  static std::string Key(const char *user);

  CCriticalSection m_cs;
  std::map<std::string, Entry> m_entries KLV_GUARDED_BY(m_cs);
  unsigned m_ttl KLV_GUARDED_BY(m_cs) = 86400;
  eAuthenType m_type KLV_GUARDED_BY(m_cs) = AUTHEN_KLVPROXY;
};

// The alias of each user name the proxy reports, cached with a time-to-live. While
// provisional it looks nothing up: an alias is the user text itself.
class CCacheUserAlias : public CCacheStrStr {
 public:
  CCacheUserAlias() = default;
  virtual ~CCacheUserAlias() = default;
  // 0 while alias lookups are off (out untouched); else out gets the user text, cut to
  // size - 1 characters, and its length is returned.
  int GetUserAlias(const char *user, CListLDAP &servers, char *out, int size);
  bool GetActive() const { return m_active; }
  void SetActive(bool active) { m_active = active; }

 private:
  std::atomic<bool> m_active{false};
};

extern CListDCServer g_DCServers;
extern CListLDAP g_LDAPServers;
extern CUserGroups g_UserGroups;
extern CCacheUserAlias g_CacheUserAlias;
