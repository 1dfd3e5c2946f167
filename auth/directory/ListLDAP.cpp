/*
 * Keeps the ordered list of directory server settings behind one lock and runs the login, alias
 * and group lookups across it. Edits and finds take m_cs, while each lookup copies a server out
 * with GetAt and talks to the directory after the lock is released. CheckUserOnServer does one
 * server's bind sequence and returns a code that tells CheckUserLDAP whether to stop or try the
 * next server. Name merging, group lookups, identifier generation and reordering are delegated to
 * the templates of ServerList.h.
 */
#include "auth/directory/ListLDAP.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "auth/directory/LdapConnection.h"
#include "auth/directory/ServerList.h"

using klv::auth::CLdapConnection;
using klv::auth::GetterText;
using klv::auth::LdapDnValue;
using klv::auth::LdapFilterValue;
using klv::auth::LdapLog;

CListLDAP g_LDAPServers;

// Zero makes NewSourceName seed the counter from the clock on first use.
int32_t CListLDAP::m_iInd = 0;

namespace {

std::string Utf8(const std::string &latin1) {
  // A failed conversion gives an empty string.
  std::unique_ptr<char[]> converted(CLDAP::Latin1UTF8(latin1.c_str()));
  return converted ? std::string(converted.get()) : std::string();
}

}  // namespace

CListLDAP::~CListLDAP() {
  CScopedLock lock(m_cs);
  ClearLocked();
}

void CListLDAP::Clear() {
  CScopedLock lock(m_cs);
  ClearLocked();
}

void CListLDAP::ClearLocked() {
  klv::auth::DeleteSources<CLDAP>(m_list);
  m_nSize = 0;
}

stPtrListNode *CListLDAP::FindLocked(const char *name) {
  return klv::auth::FindSource<CLDAP>(m_list, name);
}

char *CListLDAP::GetNewLDAPName() {
  CScopedLock lock(m_cs);
  return klv::auth::NewSourceName<CLDAP>(m_list, "ldap", m_iInd);
}

void CListLDAP::AddLDAP(const CLDAP &server) {
  CScopedLock lock(m_cs);
  // The list stores its own copy; the caller keeps server.
  m_list.AddTail(new CLDAP(server));
  m_nSize = m_list.GetCount();
}

CLDAP *CListLDAP::GetLDAP(const char *name) {
  CScopedLock lock(m_cs);
  stPtrListNode *pos = FindLocked(name);
  return pos ? new CLDAP(*static_cast<CLDAP *>(m_list.GetAt(pos))) : nullptr;
}

void CListLDAP::DelLDAP(const char *name) {
  CScopedLock lock(m_cs);
  stPtrListNode *pos = FindLocked(name);
  if (!pos) return;
  // The object is deleted before its node is removed, while pos still reaches it.
  delete static_cast<CLDAP *>(m_list.GetAt(pos));
  m_list.RemoveAt(pos);
  m_nSize = m_list.GetCount();
}

bool CListLDAP::ModifyLDAP(const char *name, const CLDAP &server) {
  CScopedLock lock(m_cs);
  stPtrListNode *pos = FindLocked(name);
  if (!pos) return false;
  *static_cast<CLDAP *>(m_list.GetAt(pos)) = server;
  return true;
}

void CListLDAP::MoveLDAP(const char *name, bool up) {
  CScopedLock lock(m_cs);
  klv::auth::MoveSource<CLDAP>(m_list, name, up);
}

CLDAP *CListLDAP::GetAt(int index) {
  CScopedLock lock(m_cs);
  return klv::auth::CopySourceAt<CLDAP>(m_list, index);
}

int CListLDAP::CheckUserOnServer(CLDAP &server, const char *user, const char *password,
                                 bool search) {
  // All texts except the server's display name are converted to UTF-8 before they reach the
  // directory.
  const std::string name = GetterText(server, &CLDAP::GetName);
  const std::string base = Utf8(GetterText(server, &CLDAP::GetBase));
  const std::string userName = Utf8(GetterText(server, &CLDAP::GetUserName));
  const std::string userUtf8 = Utf8(user);
  const std::string passwordUtf8 = Utf8(password);
  CLdapConnection ldap;
  if (!ldap.Open(GetterText(server, &CLDAP::GetServer).c_str(), server.GetPort())) {
    LdapLog("%s: %s", name.c_str(), ldap.OpenError());
    return -1;
  }
  std::string dn;
  if (search) {
    // An empty administrator DN or password makes this an anonymous bind, through Bind.
    int rc = ldap.Bind(Utf8(GetterText(server, &CLDAP::GetAdmin)).c_str(),
                       Utf8(GetterText(server, &CLDAP::GetPassword)).c_str());
    if (rc != LDAP_SUCCESS) {
      LdapLog("%s: %s", name.c_str(), CLdapConnection::ErrorText(rc));
      return -1;
    }
    // For example, a query "(objectClass=person)", user attribute "uid" and user "a*b" give
    // "(&(objectClass=person)(uid=a\2ab))".
    std::string filter = "(&" + Utf8(GetterText(server, &CLDAP::GetUserQuery)) + "(" + userName +
                         "=" + LdapFilterValue(userUtf8) + "))";
    rc = ldap.Search(base.c_str(), filter.c_str(), nullptr);
    if (rc != LDAP_SUCCESS) {
      LdapLog("%s: %s", name.c_str(), CLdapConnection::ErrorText(rc));
      return -1;
    }
    LDAPMessage *entry = ldap.FirstEntry();
    // An unknown user returns -1, so the next server is asked.
    if (!entry || !ldap.Dn(entry, dn)) return -1;
  } else {
    // For example, user "a,b" with attribute "uid" and base "dc=x" gives "uid=a\,b,dc=x".
    dn = userName + "=" + LdapDnValue(userUtf8.c_str()) + "," + base;
  }
  int rc = ldap.BindAs(dn.c_str(), passwordUtf8.c_str());
  if (rc == LDAP_SUCCESS) return 0;
  // A server that cannot be reached has not refused the password: the next one decides.
  if (CLdapConnection::ServerUnusable(rc)) {
    LdapLog("%s: %s", name.c_str(), CLdapConnection::ErrorText(rc));
    return -1;
  }
  // Any other bind failure counts as the password being refused and ends the whole walk.
  return -2;
}

bool CListLDAP::CheckUserLDAP(const char *user, const char *password, bool search) {
  // An empty password would be an unauthenticated bind, which many servers accept.
  if (!user || !*user || !password || !*password) return false;
  // Indexing with fresh copies lets the list change between servers; running past the end returns
  // false.
  for (int i = 0;; ++i) {
    std::unique_ptr<CLDAP> server(GetAt(i));
    if (!server) return false;
    int result = CheckUserOnServer(*server, user, password, search);
    if (result == 0) return true;
    if (result == -2) return false;
  }
}

void CListLDAP::GetNames(bool users, CPtrList &list) {
  klv::auth::MergeSourceNames<CLDAP>(*this, list, [users](CLDAP &server, CPtrList &names) {
    // The lambda always returns true, so every server's names are merged.
    if (users)
      server.GetUsers(names);
    else
      server.GetGroups(names);
    return true;
  });
}

void CListLDAP::GetUsers(CPtrList &list) {
  GetNames(true, list);
}

void CListLDAP::GetGroups(CPtrList &list) {
  GetNames(false, list);
}

bool CListLDAP::GetUserGroups(const char *user, CPtrList &list) {
  return klv::auth::FirstUserGroups<CLDAP>(*this, user, list);
}

bool CListLDAP::GetUserAlias(const char *text, char *buffer, int size) {
  if (!text || !buffer || size <= 0) return false;
  std::string dn = text;
  std::string host;
  bool isUrl = false;
  LDAPURLDesc *url = nullptr;
  // Only a parsable LDAP URL is split into its host and DN; any other text is used whole as the
  // DN.
  if (ldap_is_ldap_url(text) && ldap_url_parse(text, &url) == LDAP_URL_SUCCESS && url) {
    isUrl = true;
    host = url->lud_host ? url->lud_host : "";
    dn = url->lud_dn ? url->lud_dn : "";
    ldap_free_urldesc(url);
  }
  int asked = -1;
  // The first server whose configured server text equals the URL's host exactly is asked first,
  // and only once.
  if (isUrl && !host.empty()) {
    for (int i = 0;; ++i) {
      std::unique_ptr<CLDAP> server(GetAt(i));
      if (!server) break;
      if (GetterText(*server, &CLDAP::GetServer) != host) continue;
      asked = i;
      if (server->GetUserAlias(dn.c_str(), buffer, size)) return true;
      break;
    }
  }
  for (int i = 0;; ++i) {
    std::unique_ptr<CLDAP> server(GetAt(i));
    if (!server) return false;
    // Skips the server already asked in the first pass.
    if (i == asked) continue;
    if (server->GetUserAlias(dn.c_str(), buffer, size)) return true;
  }
}

bool CListLDAP::GetUserAliasAttribute(const char *attribute, const char *value, char *buffer,
                                      int size) {
  // Servers are asked in order, and the first alias found wins.
  for (int i = 0;; ++i) {
    std::unique_ptr<CLDAP> server(GetAt(i));
    if (!server) return false;
    if (server->GetUserAliasAttribute(attribute, value, buffer, size)) return true;
  }
}
