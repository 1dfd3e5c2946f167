/*
 * Refreshes one of two name arrays from the source that the authentication type picks. The new[]
 * texts each source puts into a CPtrList become owned strings, which are then served back by index
 * into caller buffers. Every step holds m_cs, so a reader waits for a whole refresh.
 */
#include "auth/directory/CacheDomains.h"

#include <string.h>

#include "auth/agents/ListDCServer.h"
#include "auth/directory/ListLDAP.h"
#include "auth/passwords/ConfSquid.h"
#include "auth/passwords/FilePassword.h"
#include "foundation/containers/PtrList.h"

CCacheDomains g_CacheDomains;

namespace {

// Takes the texts of list over into names, from the last to the first or in order.
void TakeNames(CPtrList &list, std::vector<std::string> &names, bool reverse, bool cutAtColon) {
  while (!list.IsEmpty()) {
    // Taking from the tail reverses the source's order. Each text is deleted once copied, and null
    // entries are skipped.
    char *text = static_cast<char *>(reverse ? list.RemoveTail() : list.RemoveHead());
    if (text) {
      if (cutAtColon) {
        char *colon = strchr(text, ':');
        // Password-file entries are cut at the first colon, so "web:stuff" keeps "web".
        if (colon) *colon = '\0';
      }
      names.emplace_back(text);
    }
    delete[] text;
  }
}

}  // namespace

void CCacheDomains::LoadCacheDomains(CDomains &, CListLDAP &ldaps, CListDCServer &dcs,
                                     CConfSquid *squid, CFilePassword &passwords, eAuthenType type,
                                     bool users) {
  CScopedLock lock(m_cs);
  std::vector<std::string> &names = users ? m_users : m_groups;
  // The old names go before the fetch, so a source that fails or gives nothing leaves the array
  // empty.
  names.clear();
  CPtrList list;
  switch (type) {
    case AUTHEN_LDAP:
      if (users)
        ldaps.GetUsers(list);
      else
        ldaps.GetGroups(list);
      TakeNames(list, names, true, false);
      break;
    case AUTHEN_DCSERVER:
      if (users)
        dcs.GetUsers(list);
      else
        dcs.GetGroups(list);
      TakeNames(list, names, true, false);
      break;
    case AUTHEN_KLVPROXY:
      if (users) {
        passwords.GetPasswordList(list);
        TakeNames(list, names, false, true);
      }
      break;
    case AUTHEN_NCSASQUID:
      if (users && squid) {
        squid->GetUsers(list);
        TakeNames(list, names, true, false);
      }
      break;
    default:
      break;
  }
  while (!list.IsEmpty()) delete[] static_cast<char *>(list.RemoveHead());
}

int CCacheDomains::GetNumUsers() {
  CScopedLock lock(m_cs);
  return static_cast<int>(m_users.size());
}

int CCacheDomains::GetNumGroups() {
  CScopedLock lock(m_cs);
  return static_cast<int>(m_groups.size());
}

int CCacheDomains::GetName(const std::vector<std::string> &names, int index, char *buffer,
                           int size) {
  bool inRange = index >= 0 && static_cast<size_t>(index) < names.size();
  const std::string empty;
  // An out-of-range index reads as an empty name, which gives 0 and an empty buffer.
  const std::string &name = inRange ? names[static_cast<size_t>(index)] : empty;
  if (buffer && size > 0) {
    // The copy is cut to size - 1 bytes and terminated. With size 4, "admins" gives "adm" while 6
    // is returned.
    size_t n = name.size() < static_cast<size_t>(size - 1) ? name.size() : size - 1;
    memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<int>(name.size());
}

int CCacheDomains::GetUser(int index, char *buffer, int size) {
  CScopedLock lock(m_cs);
  return GetName(m_users, index, buffer, size);
}

int CCacheDomains::GetGroup(int index, char *buffer, int size) {
  CScopedLock lock(m_cs);
  return GetName(m_groups, index, buffer, size);
}

void CCacheDomains::Clear(bool users) {
  CScopedLock lock(m_cs);
  (users ? m_users : m_groups).clear();
}
