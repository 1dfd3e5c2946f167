#include "service/provisional/Users.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/files/AtomicFile.h"
#include "foundation/system/Clock.h"

CListDCServer g_DCServers;
CListLDAP g_LDAPServers;
CUserGroups g_UserGroups;

bool CListDCServer::InitCheckers(bool) {
  return true;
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

bool CUserGroups::Store(const char *path) {
  if (!path) return false;
  std::string text = "GROUPS+\n";
  std::map<std::string, unsigned> ids;
  std::vector<std::string> names;
  std::string users = "USERS+";
  {
    CScopedLock lock(m_cs);
    for (const auto &e : m_entries)
      for (const std::string &g : e.second.groups)
        if (ids.emplace(g, static_cast<unsigned>(names.size() + 1)).second) names.push_back(g);
    for (const auto &e : m_entries) {
      users += "\n" + e.first + "+" + std::to_string(static_cast<unsigned>(e.second.time));
      for (const std::string &g : e.second.groups) users += "+" + std::to_string(ids[g]);
    }
  }
  for (size_t i = 0; i < names.size(); i++) text += names[i] + "+" + std::to_string(i + 1) + "\n";
  text += users + "\n";
  return WriteFileAtomically(path, text.data(), text.size());
}

bool CUserGroups::Load(const char *path) {
  if (!path) return false;
  FILE *f = fopen(path, "re");
  if (!f) return false;
  std::map<std::string, Entry> entries;
  std::vector<std::string> names;
  char line[1024];
  int section = 0;  // 0 before "GROUPS+", 1 groups, 2 users
  bool ok = true;
  while (ok && fgets(line, sizeof(line), f)) {
    line[strcspn(line, "\r\n")] = 0;
    std::string s = line;
    size_t plus = s.find('+');
    if (section == 0) {
      ok = s.compare(0, 7, "GROUPS+") == 0;
      section = 1;
    } else if (section == 1 && s.compare(0, 6, "USERS+") == 0) {
      section = 2;
    } else if (plus == std::string::npos) {
      ok = false;
    } else if (section == 1) {
      names.push_back(s.substr(0, plus));
      ok = atoi(s.c_str() + plus + 1) == static_cast<int>(names.size());
    } else {
      std::string user = s.substr(0, plus);
      if (user.empty() || entries.count(Key(user.c_str()))) {
        ok = false;
        break;
      }
      Entry e;
      size_t pos = plus + 1;
      size_t next = s.find('+', pos);
      e.time = static_cast<time_t>(strtoul(s.substr(pos, next - pos).c_str(), nullptr, 10));
      while (next != std::string::npos) {
        pos = next + 1;
        next = s.find('+', pos);
        unsigned long id = strtoul(s.substr(pos, next - pos).c_str(), nullptr, 10);
        if (id >= 1 && id <= names.size()) e.groups.push_back(names[id - 1]);
      }
      entries[Key(user.c_str())] = std::move(e);
    }
  }
  fclose(f);
  if (section != 2) ok = false;
  CScopedLock lock(m_cs);
  m_entries.clear();
  if (ok) m_entries = std::move(entries);
  return ok;
}
