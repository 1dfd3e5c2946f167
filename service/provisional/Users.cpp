/*
 * The authentication classes are stubs that report authentication off, the local proxy type and a
 * one-day time. CUserGroups keeps an in-memory map from a lower-cased user name to group names
 * with a time stamp. Reads and writes of that map happen under m_cs, and entries older than m_ttl
 * are ignored.
 */
#include "service/provisional/Users.h"

#include <stdio.h>
#include <string.h>

#include "foundation/system/Clock.h"

CAuthen g_Authen;
CListDCServer g_DCServers;
CListLDAP g_LDAPServers;
CUserGroups g_UserGroups;

bool CListDCServer::InitCheckers(bool) {
  return true;
}

bool CAuthen::GetActive() {
  return false;
}

eAuthenType CAuthen::GetAuthenType() {
  return AUTH_PROXY_LOCAL;
}

int CAuthen::GetAuthenTime() {
  return 86400;
}

bool CAuthen::CheckIP(const char *, const char *, int, char *user, char *, CListDCServer &,
                      const char *proxy_user) {
  // The proxy user becomes the user name, cut to 1,023 characters to fit a 1,024-byte buffer, and
  // the check always passes.
  if (user) snprintf(user, 1024, "%.1023s", proxy_user ? proxy_user : "");
  return true;
}

bool CAuthen::CheckIPString(const char *, char *user) {
  // An IP string never identifies a user, so the user comes back empty and the result false.
  if (user) user[0] = '\0';
  return false;
}

std::string CUserGroups::Key(const char *user) {
  std::string k = user ? user : "";
  // ASCII capitals are lowered, so "Alice" and "ALICE" share one entry.
  for (char &c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return k;
}

bool CUserGroups::GetUserGroups(const char *user, CListDCServer &, CListLDAP &, CPtrList &list) {
  if (!user || !*user) return true;
  CScopedLock lock(m_cs);
  auto it = m_entries.find(Key(user));
  // With m_ttl 600, an entry stamped 700 s ago adds nothing. A miss still returns true with the
  // list unchanged.
  if (it == m_entries.end() || it->second.time < KlvNow() - static_cast<time_t>(m_ttl)) return true;
  for (const std::string &g : it->second.groups) {
    // Each group is copied with new[], so whoever empties the list must delete[] the copies.
    char *copy = new char[g.size() + 1];
    memcpy(copy, g.c_str(), g.size() + 1);
    list.AddTail(copy);
  }
  return true;
}

bool CUserGroups::AddUserGroups(const char *user, CPtrList &list, int age) {
  if (!user) return false;
  Entry e;
  // age ages the stamp: with age 100 and a time-to-live of 600, the entry expires 500 s later.
  e.time = KlvNow() - age;
  for (stPtrListNode *p = list.GetHeadPosition(); p;) {
    const char *g = static_cast<const char *>(list.GetNext(p));
    // Null items are skipped, and the strings are copied, so the caller keeps ownership of the
    // list items.
    if (g) e.groups.emplace_back(g);
  }
  CScopedLock lock(m_cs);
  // A new call for the same user replaces the earlier entry whole.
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
