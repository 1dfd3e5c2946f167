// CCacheDomains is the catalogue of the user and group names that the current
// identification method knows, offered by the administration pages' pickers: the users
// and groups of the directory servers (type 1) or of the domain-controller agents
// (type 2), the local accounts of auth.conf (type 4, users only) or the users of the
// proxy's password file (type 5, users only). The names are fetched only when the
// administrator asks for a refresh; each refresh replaces one of the two arrays.
// Its one object is g_CacheDomains.
//
// The catalogue owns its names. Thread-safe: m_cs is held for a whole refresh, the
// directory or agent lookups included, so a reader waits until the refresh ends; each
// read takes it for one name.
#pragma once

#include <string>
#include <vector>

#include "auth/sessions/Authen.h"
#include "foundation/sync/CriticalSection.h"

class CDomains;
class CListLDAP;
class CListDCServer;
class CConfSquid;
class CFilePassword;

class CCacheDomains {
 public:
  CCacheDomains() = default;
  CCacheDomains(const CCacheDomains &) = delete;
  CCacheDomains &operator=(const CCacheDomains &) = delete;

  // Refills the user names (users true) or the group names from the source of type.
  // Types 1, 2 and 5 give their names in the reverse of the source's order, type 4 in
  // file order; other types, and groups of types 4 and 5, leave the array empty. The
  // domains are not used; squid may be null (no proxy configuration: no names).
  void LoadCacheDomains(CDomains &domains, CListLDAP &ldaps, CListDCServer &dcs, CConfSquid *squid,
                        CFilePassword &passwords, eAuthenType type, bool users);
  int GetNumUsers();
  int GetNumGroups();
  // The length of the index-th name (0 when out of range) and, when buffer is given and
  // size is above 0, the name cut to size - 1 characters (empty when out of range).
  int GetUser(int index, char *buffer, int size);
  int GetGroup(int index, char *buffer, int size);
  void Clear(bool users);

 private:
  int GetName(const std::vector<std::string> &names, int index, char *buffer, int size)
      KLV_REQUIRES(m_cs);

  CCriticalSection m_cs;
  std::vector<std::string> m_users KLV_GUARDED_BY(m_cs);
  std::vector<std::string> m_groups KLV_GUARDED_BY(m_cs);
};

extern CCacheDomains g_CacheDomains;
