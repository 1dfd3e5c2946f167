#include "service/provisional/Users.h"

#include <stdio.h>
#include <string.h>

#include "foundation/system/Clock.h"

CListDCServer g_DCServers;
CListLDAP g_LDAPServers;
CUserGroups g_UserGroups;
CCacheUserAlias g_CacheUserAlias;

int CCacheUserAlias::GetUserAlias(const char *user, CListLDAP &, char *out, int size) {
  if (!GetActive() || !out || size < 1) return 0;
  snprintf(out, static_cast<size_t>(size), "%s", user ? user : "");
  return static_cast<int>(strlen(out));
}

bool CListDCServer::InitCheckers(bool) {
  return true;
}

bool CListLDAP::CheckUserLDAP(const char *, const char *, bool) {
  return false;
}

bool CListLDAP::GetUserAliasAttribute(const char *, const char *, char *, int) {
  return false;
}

std::string CUserGroups::Key(const char *user) {
  std::string k = user ? user : "";
  for (char &c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return k;
}

bool CUserGroups::GetUserGroups(const char *user, CListDCServer &, CListLDAP &, CPtrList &list) {
  if (!user || !*user) return true;
  CScopedLock lock(m_cs);
  auto it = m_entries.find(Key(user));
  if (it == m_entries.end() || it->second.time < KlvNow() - static_cast<time_t>(m_ttl)) return true;
  for (const std::string &g : it->second.groups) {
    char *copy = new char[g.size() + 1];
    memcpy(copy, g.c_str(), g.size() + 1);
    list.AddTail(copy);
  }
  return true;
}

bool CUserGroups::AddUserGroups(const char *user, CPtrList &list, int age) {
  if (!user) return false;
  Entry e;
  e.time = KlvNow() - age;
  for (stPtrListNode *p = list.GetHeadPosition(); p;) {
    const char *g = static_cast<const char *>(list.GetNext(p));
    if (g) e.groups.emplace_back(g);
  }
  CScopedLock lock(m_cs);
  m_entries[Key(user)] = std::move(e);
  return true;
}

void CUserGroups::SetAuthType(eAuthenType type) {
  CScopedLock lock(m_cs);
  m_type = type;
}

void CUserGroups::SetTTL(unsigned seconds) {
  CScopedLock lock(m_cs);
  m_ttl = seconds;
}

void CUserGroups::Clear() {
  CScopedLock lock(m_cs);
  m_entries.clear();
}
