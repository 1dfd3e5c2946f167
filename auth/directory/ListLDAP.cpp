#include "auth/directory/ListLDAP.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "auth/directory/LdapConnection.h"
#include "foundation/containers/ListStr.h"
#include "foundation/system/Clock.h"

using klv::auth::CLdapConnection;
using klv::auth::LdapDnValue;
using klv::auth::LdapFilterValue;
using klv::auth::LdapLog;

CListLDAP g_LDAPServers;

int32_t CListLDAP::m_iInd = 0;

namespace {

std::string Text(const CLDAP &server, int (CLDAP::*getter)(char *) const) {
  int n = (server.*getter)(nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  std::unique_ptr<char[]> buffer(new char[n + 1]);
  (server.*getter)(buffer.get());
  out.assign(buffer.get(), static_cast<size_t>(n));
  return out;
}

std::string Utf8(const std::string &latin1) {
  std::unique_ptr<char[]> converted(CLDAP::Latin1UTF8(latin1.c_str()));
  return converted ? std::string(converted.get()) : std::string();
}

void EmptyNames(CPtrList &list) {
  while (!list.IsEmpty()) delete[] static_cast<char *>(list.RemoveHead());
}

bool SameName(const CLDAP *server, const char *name) {
  return name && Text(*server, &CLDAP::GetName) == name;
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
  while (!m_list.IsEmpty()) delete static_cast<CLDAP *>(m_list.RemoveHead());
  m_nSize = 0;
}

stPtrListNode *CListLDAP::FindLocked(const char *name) {
  for (stPtrListNode *pos = m_list.GetHeadPosition(); pos; pos = pos->next)
    if (SameName(static_cast<CLDAP *>(m_list.GetAt(pos)), name)) return pos;
  return nullptr;
}

char *CListLDAP::GetNewLDAPName() {
  CScopedLock lock(m_cs);
  char *name = new char[20];
  for (;;) {
    if (m_iInd <= 0) {
      time_t now = KlvNow();
      m_iInd = now > 0 && now < INT32_MAX ? static_cast<int32_t>(now) : 1;
    }
    snprintf(name, 20, "ldap%09d", static_cast<int>(m_iInd));
    m_iInd = m_iInd == INT32_MAX ? 1 : m_iInd + 1;
    if (!FindLocked(name)) return name;
  }
}

void CListLDAP::AddLDAP(const CLDAP &server) {
  CScopedLock lock(m_cs);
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
  delete static_cast<CLDAP *>(m_list.GetAt(pos));
  m_list.RemoveAt(pos);
  m_nSize = m_list.GetCount();
}

void CListLDAP::ModifyLDAP(const char *name, const CLDAP &server) {
  CScopedLock lock(m_cs);
  stPtrListNode *pos = FindLocked(name);
  if (pos) {
    *static_cast<CLDAP *>(m_list.GetAt(pos)) = server;
  } else {
    m_list.AddTail(new CLDAP(server));
    m_nSize = m_list.GetCount();
  }
}

void CListLDAP::MoveLDAP(const char *name, bool up) {
  CScopedLock lock(m_cs);
  if (m_list.GetCount() < 2) return;
  stPtrListNode *pos = FindLocked(name);
  if (!pos) return;
  stPtrListNode *other = up ? pos->prev : pos->next;
  if (!other) return;
  void *element = m_list.GetAt(pos);
  m_list.SetAt(pos, m_list.GetAt(other));
  m_list.SetAt(other, element);
}

CLDAP *CListLDAP::GetAt(int index) {
  CScopedLock lock(m_cs);
  if (index < 0 || index >= m_list.GetCount()) return nullptr;
  stPtrListNode *pos = m_list.GetHeadPosition();
  for (int i = 0; i < index; ++i) pos = pos->next;
  return new CLDAP(*static_cast<CLDAP *>(m_list.GetAt(pos)));
}

int CListLDAP::CheckUserOnServer(CLDAP &server, const char *user, const char *password,
                                 bool search) {
  const std::string name = Text(server, &CLDAP::GetName);
  const std::string base = Utf8(Text(server, &CLDAP::GetBase));
  const std::string userName = Utf8(Text(server, &CLDAP::GetUserName));
  const std::string userUtf8 = Utf8(user);
  const std::string passwordUtf8 = Utf8(password);
  CLdapConnection ldap;
  if (!ldap.Open(Text(server, &CLDAP::GetServer).c_str(), server.GetPort())) {
    LdapLog("%s: %s", name.c_str(), ldap.OpenError());
    return -1;
  }
  std::string dn;
  if (search) {
    int rc = ldap.Bind(Utf8(Text(server, &CLDAP::GetAdmin)).c_str(),
                       Utf8(Text(server, &CLDAP::GetPassword)).c_str());
    if (rc != LDAP_SUCCESS) {
      LdapLog("%s: %s", name.c_str(), CLdapConnection::ErrorText(rc));
      return -1;
    }
    std::string filter = "(&" + Utf8(Text(server, &CLDAP::GetUserQuery)) + "(" + userName + "=" +
                         LdapFilterValue(userUtf8) + "))";
    rc = ldap.Search(base.c_str(), filter.c_str(), nullptr);
    if (rc != LDAP_SUCCESS) {
      LdapLog("%s: %s", name.c_str(), CLdapConnection::ErrorText(rc));
      return -1;
    }
    LDAPMessage *entry = ldap.FirstEntry();
    if (!entry || !ldap.Dn(entry, dn)) return -1;
  } else {
    dn = userName + "=" + LdapDnValue(userUtf8.c_str()) + "," + base;
  }
  int rc = ldap.BindAs(dn.c_str(), passwordUtf8.c_str());
  if (rc == LDAP_SUCCESS) return 0;
  // A server that cannot be reached has not refused the password: the next one decides.
  if (CLdapConnection::ServerUnusable(rc)) {
    LdapLog("%s: %s", name.c_str(), CLdapConnection::ErrorText(rc));
    return -1;
  }
  return -2;
}

bool CListLDAP::CheckUserLDAP(const char *user, const char *password, bool search) {
  // An empty password would be an unauthenticated bind, which many servers accept.
  if (!user || !*user || !password || !*password) return false;
  for (int i = 0;; ++i) {
    std::unique_ptr<CLDAP> server(GetAt(i));
    if (!server) return false;
    int result = CheckUserOnServer(*server, user, password, search);
    if (result == 0) return true;
    if (result == -2) return false;
  }
}

void CListLDAP::GetNames(bool users, CPtrList &list) {
  if (GetSize() == 1) {
    std::unique_ptr<CLDAP> only(GetAt(0));
    if (only) {
      if (users)
        only->GetUsers(list);
      else
        only->GetGroups(list);
      return;
    }
  }
  EmptyNames(list);
  ListStr merged;
  CPtrList names;
  for (int i = 0;; ++i) {
    std::unique_ptr<CLDAP> server(GetAt(i));
    if (!server) break;
    if (users)
      server->GetUsers(names);
    else
      server->GetGroups(names);
    for (stPtrListNode *pos = names.GetHeadPosition(); pos;)
      merged.Append(1, static_cast<const char *>(names.GetNext(pos)));
    EmptyNames(names);
  }
  merged.sort(1, 0);
  char name[256];
  for (int i = merged.GetSize() - 1; i >= 0; --i) {
    if (!merged.GetAt(i, name, sizeof(name))) continue;
    size_t n = strlen(name);
    char *copy = new char[n + 1];
    memcpy(copy, name, n + 1);
    list.AddTail(copy);
  }
}

void CListLDAP::GetUsers(CPtrList &list) {
  GetNames(true, list);
}

void CListLDAP::GetGroups(CPtrList &list) {
  GetNames(false, list);
}

bool CListLDAP::GetUserGroups(const char *user, CPtrList &list) {
  for (int i = 0;; ++i) {
    std::unique_ptr<CLDAP> server(GetAt(i));
    if (!server) return false;
    if (server->GetUserGroups(user, list)) return true;
  }
}

bool CListLDAP::GetUserAlias(const char *text, char *buffer, int size) {
  if (!text || !buffer || size <= 0) return false;
  std::string dn = text;
  std::string host;
  bool isUrl = false;
  LDAPURLDesc *url = nullptr;
  if (ldap_is_ldap_url(text) && ldap_url_parse(text, &url) == LDAP_URL_SUCCESS && url) {
    isUrl = true;
    host = url->lud_host ? url->lud_host : "";
    dn = url->lud_dn ? url->lud_dn : "";
    ldap_free_urldesc(url);
  }
  int asked = -1;
  if (isUrl && !host.empty()) {
    for (int i = 0;; ++i) {
      std::unique_ptr<CLDAP> server(GetAt(i));
      if (!server) break;
      if (Text(*server, &CLDAP::GetServer) != host) continue;
      asked = i;
      if (server->GetUserAlias(dn.c_str(), buffer, size)) return true;
      break;
    }
  }
  for (int i = 0;; ++i) {
    std::unique_ptr<CLDAP> server(GetAt(i));
    if (!server) return false;
    if (i == asked) continue;
    if (server->GetUserAlias(dn.c_str(), buffer, size)) return true;
  }
}

bool CListLDAP::GetUserAliasAttribute(const char *attribute, const char *value, char *buffer,
                                      int size) {
  for (int i = 0;; ++i) {
    std::unique_ptr<CLDAP> server(GetAt(i));
    if (!server) return false;
    if (server->GetUserAliasAttribute(attribute, value, buffer, size)) return true;
  }
}
