// CLDAP describes one directory server (where it is, how to bind, how its users and
// groups are found) and runs the lookups the daemon makes against it: the user and group
// names for the administrator's pickers, a user's short login name from the entry of a
// DN (the alias), a user's login name from an attribute value (a certificate's
// fingerprint), and a user's groups (by membership, by the user entry's own list, the
// primary group of a Windows 2000 directory, and nested groups).
//
// Every lookup opens a connection of its own (LdapConnection.h: plain LDAP, a 10 s
// connect time-out and a time limit on every operation), binds with the administrative
// account, searches and closes it again. Texts are kept in Latin-1; everything sent to
// the directory is converted to UTF-8 and every value read back to Latin-1. Outside
// values enter filters escaped as filter values (RFC 4515) and DNs as DN values
// (RFC 4514).
//
// The object owns its texts (new[]; null when unset). Lists that lookups fill receive
// new[] texts that the caller deletes; a lookup first empties the list it is given.
// No lock: the server list (ListLDAP.h) hands out copies, and each thread runs its
// lookups on its own copy.
#pragma once

#include <string>
#include <vector>

#include "filter/urldb/Expression.h"

class CPtrList;
namespace klv::auth {
class CLdapConnection;
}

class CLDAP {
 public:
  CLDAP() = default;
  ~CLDAP();
  CLDAP(const CLDAP &other);
  CLDAP &operator=(const CLDAP &other);

  // Text settings: the getters return the length (0 when unset) and copy the text into
  // buffer (empty when unset) when it is not null; the setters keep a copy (null clears).
  int GetServer(char *buffer) const;
  int GetBase(char *buffer) const;
  int GetAdmin(char *buffer) const;
  int GetPassword(char *buffer) const;
  int GetUserQuery(char *buffer) const;
  int GetUserName(char *buffer) const;
  int GetUserMembershipQuery(char *buffer) const;
  int GetGroupQuery(char *buffer) const;
  int GetGroupName(char *buffer) const;
  int GetGroupMembershipQuery(char *buffer) const;
  int GetName(char *buffer) const;
  void SetServer(const char *text);
  void SetBase(const char *text);
  void SetAdmin(const char *text);
  void SetPassword(const char *text);
  void SetUserQuery(const char *text);
  void SetUserName(const char *text);
  void SetUserMembershipQuery(const char *text);
  void SetGroupQuery(const char *text);
  void SetGroupName(const char *text);
  void SetGroupMembershipQuery(const char *text);
  void SetName(const char *text);

  int GetPort() const { return m_iPort; }
  void SetPort(int port) { m_iPort = port; }
  // 0 marks a Windows 2000 directory (its group lookups add the primary group).
  int GetType() const { return m_iType; }
  void SetType(int type) { m_iType = type; }
  // 0: a multi-valued user name is examined first to last; otherwise last to first.
  int GetOrder() const { return m_iOrder; }
  void SetOrder(int order) { m_iOrder = order; }
  // Nested passes after the group lookups: 0 none, -1 until no new group appears.
  int GetGroupNestedMembershipLevel() const { return m_iNested; }
  void SetGroupNestedMembershipLevel(int level) { m_iNested = level; }

  // A '*' pattern that a user-name value must match to be taken (kept lower-cased).
  // Null or empty switches the filter off (true); a pattern without '*' is refused
  // (false, nothing changed).
  bool SetUserFilter(const char *pattern);
  // 0 and an empty text when the filter is off; else the pattern's length + 1, and the
  // pattern copied into buffer when given.
  int GetUserFilter(char *buffer) const;

  void Destroy();

  // The login names of all user entries, sorted by the user-name attribute without
  // regard to case; the names of all group entries.
  void GetUsers(CPtrList &list);
  void GetGroups(CPtrList &list);
  // The login name under the entry of dn, cut to size - 1 characters; false when none
  // is found (buffer untouched) or buffer is null or size 0.
  bool GetUserAlias(const char *dn, char *buffer, int size);
  // The login name of the user entry whose attribute holds value.
  bool GetUserAliasAttribute(const char *attribute, const char *value, char *buffer, int size);
  // The user's groups, each name once, in the order found. True when every step that
  // ran succeeded; on false the list holds the groups found before the failure.
  bool GetUserGroups(const char *user, CPtrList &list);
  // The primary group of a Windows 2000 directory (user in UTF-8); called by
  // GetUserGroups. pending receives the group's DN for the nested passes.
  bool AddW2kPrimaryGroup(const char *userUtf8, CPtrList &list, CPtrList &pending);
  // Adds the groups whose member attribute holds dn (nothing in the system calls it).
  bool AddLDAPGroups(const char *dn, CPtrList &list);
  // True when no text of list equals name.
  static bool IsNewGroup(const char *name, CPtrList &list);

  // The value that order and filter choose from a user-name attribute's values (UTF-8),
  // as a new[] Latin-1 text; null when none is chosen.
  char *GetUserFilterOrder(const std::vector<std::string> &values) const;

  // New[] converted copies; null for null.
  static char *Latin1UTF8(const char *text);
  static char *UTF8Latin1(const char *text);
  // A malloc'd copy with every backslash doubled (caller frees with free); null for null.
  static char *EscapeDNBackslash(const char *dn);

 private:
  bool ReadNames(bool users, CPtrList &list);
  // Copies the value choice of the first sorted entry that yields one.
  bool CopyFirstChoice(klv::auth::CLdapConnection &ldap, const std::string &attr, char *buffer,
                       int size) const;

  char *m_szServer = nullptr;
  int m_iPort = 0;
  char *m_szBase = nullptr;
  int m_iType = 3;
  char *m_szAdmin = nullptr;
  char *m_szPassword = nullptr;
  char *m_szUserQuery = nullptr;
  char *m_szUserName = nullptr;
  char *m_szUserMembershipQuery = nullptr;
  char *m_szGroupQuery = nullptr;
  char *m_szGroupName = nullptr;
  char *m_szGroupMembershipQuery = nullptr;
  int m_iNested = 0;
  char *m_szName = nullptr;
  int m_iOrder = 0;
  bool m_bFilter = false;
  Expression m_userFilter;
};
