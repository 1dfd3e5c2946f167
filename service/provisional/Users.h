// Provisional user services: what the decision service calls of users and
// authentication, with identification inactive, until the users and authentication
// classes land. CAuthen answers with the proxy's user; CUserGroups serves the groups it
// has been given (AddUserGroups) within their time-to-live and looks nothing up; the
// directory-server and domain-controller lists are empty. The real classes replace this
// file pair whole.
//
// Thread-safety: each object guards itself with its own lock, held only inside one call.
#pragma once

#include <stdint.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/containers/PtrList.h"
#include "foundation/sync/CriticalSection.h"
#include "foundation/sync/ThreadSafety.h"

// The configured user identification method.
enum eAuthenType : int {
  AUTH_LOGIN = 1,        // login through the authentication server, checked in directories
  AUTH_DC_AGENTS = 2,    // domain-controller agents
  AUTH_NTLM_PROXY = 3,   // NTLM user given by the proxy
  AUTH_PROXY_LOCAL = 4,  // proxy user with local accounts
  AUTH_PROXY_FILE = 5,   // proxy user from the proxy's password file
};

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

class CAuthen {
 public:
  CAuthen() = default;
  CAuthen(const CAuthen &) = delete;
  CAuthen &operator=(const CAuthen &) = delete;

  // Whether user identification is on: always false while provisional.
  bool GetActive();
  eAuthenType GetAuthenType();
  // The login lifetime in seconds.
  int GetAuthenTime();
  // The user of one request into user (1,024 bytes): the proxy's user, cut to 1,023
  // characters; true. answer (1,024 bytes) is left untouched.
  bool CheckIP(const char *client_ip, const char *url, int status, char *user, char *answer,
               CListDCServer &dcs, const char *proxy_user);
  // The user of the client's login: none while provisional (empty user, false).
  bool CheckIPString(const char *client_ip, char *user);

 private:
  CCriticalSection m_cs;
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
  eAuthenType m_type KLV_GUARDED_BY(m_cs) = AUTH_PROXY_LOCAL;
};

extern CAuthen g_Authen;
extern CListDCServer g_DCServers;
extern CListLDAP g_LDAPServers;
extern CUserGroups g_UserGroups;
