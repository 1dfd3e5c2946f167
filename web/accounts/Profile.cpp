/*
 * Holds the account and denied-action checks of one profile. Every call that reads or changes
 * m_users or m_noActions takes m_cs. The public methods share the lock-held helpers FindUserLocked
 * and IsTheOnlyUserActivatedLocked, so one rule is applied everywhere: an exact-name lookup and
 * the "last active account of a protected profile" guard. Texts go out either as caller-sized
 * buffers or as new[] copies that the caller frees.
 */
#include "web/accounts/Profile.h"

#include <string.h>
#include <strings.h>

#include <algorithm>

namespace klv::web {

// Counts bytes during the same scan, so the length limit is checked only after every byte has
// passed. An empty text (n = 0) is accepted.
bool IsStorableAccountText(const char *text) {
  if (!text) return false;
  size_t n = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p, ++n) {
    if (*p < 0x20 || *p == 0x7f || *p == '"' || *p == '#') return false;
  }
  return n <= kMaxAccountText;
}

}  // namespace klv::web

using klv::web::IsStorableAccountText;

// m_hasName tells an account with an empty name apart from one that was never named, and both
// CheckUser overloads test it.
void CUser::SetUser(const char *name) {
  if (!name) return;
  m_name = name;
  m_hasName = true;
}

void CUser::SetPasswd(const char *password) {
  if (!password) return;
  m_password = password;
  m_hasPassword = true;
}

bool CUser::CheckUser(const char *name) const {
  return name && m_hasName && m_name == name;
}

// Logging in needs a name and a password that were both set and match exactly, and the account
// must be active, so a new account from AddUser (inactive, no password) can never log in.
bool CUser::CheckUser(const char *name, const char *password) const {
  return name && password && m_hasName && m_hasPassword && m_active && m_name == name &&
         m_password == password;
}

// buffer must hold size() + 1 bytes, because the terminator is copied too.
int CUser::GetUser(char *buffer) const {
  if (buffer) memcpy(buffer, m_name.c_str(), m_name.size() + 1);
  return static_cast<int>(m_name.size());
}

int CUser::GetPasswd(char *buffer) const {
  if (buffer) memcpy(buffer, m_password.c_str(), m_password.size() + 1);
  return static_cast<int>(m_password.size());
}

CProfile::~CProfile() {
  CScopedLock lock(m_cs);
  m_users.clear();
}

// Compared without regard to case, so "administrator" is protected as well.
bool CProfile::IsProtected() const {
  return strcasecmp(m_name.c_str(), "Administrator") == 0 ||
         strcasecmp(m_name.c_str(), "Information_operator") == 0;
}

// Returns the first account whose name matches exactly (case-sensitive).
CUser *CProfile::FindUserLocked(const char *name) {
  for (CUser &u : m_users)
    if (u.CheckUser(name)) return &u;
  return nullptr;
}

bool CProfile::AddUser(const char *name) {
  // Validation runs before the lock is taken. The duplicate test runs under the lock, so two
  // concurrent adds of one name leave a single account.
  if (!IsStorableAccountText(name)) return false;
  CScopedLock lock(m_cs);
  if (FindUserLocked(name)) return false;
  CUser user;
  user.SetUser(name);
  m_users.push_back(user);
  return true;
}

bool CProfile::SetUser(const char *name, const char *newName, const char *password) {
  // name is only looked up, so it is null-checked only. newName and password are the values that
  // will be stored, so they must be storable.
  if (!name || !IsStorableAccountText(newName) || !IsStorableAccountText(password)) return false;
  CScopedLock lock(m_cs);
  CUser *u = FindUserLocked(name);
  if (!u) return false;
  u->SetUser(newName);
  u->SetPasswd(password);
  return true;
}

// True only when this account is active and it is the only active one. With two active accounts
// the count is 2, so the result is false.
bool CProfile::IsTheOnlyUserActivatedLocked(const char *name) {
  CUser *u = FindUserLocked(name);
  if (!u || !u->GetStatus()) return false;
  int active = 0;
  for (const CUser &other : m_users)
    if (other.GetStatus()) ++active;
  return active == 1;
}

bool CProfile::IsTheOnlyUserActivated(const char *name) {
  if (!name) return false;
  CScopedLock lock(m_cs);
  return IsTheOnlyUserActivatedLocked(name);
}

bool CProfile::SetUserStatus(const char *name, bool active) {
  if (!name) return false;
  CScopedLock lock(m_cs);
  CUser *u = FindUserLocked(name);
  if (!u) return false;
  // Only deactivation is guarded. Activating an account always succeeds once the account is found.
  if (!active && IsProtected() && IsTheOnlyUserActivatedLocked(name)) return false;
  u->SetStatus(active);
  return true;
}

bool CProfile::DelUser(const char *name) {
  if (!name) return false;
  CScopedLock lock(m_cs);
  // The guard runs before the search. For an unknown name the helper returns false, the loop finds
  // nothing, and false is returned.
  if (IsProtected() && IsTheOnlyUserActivatedLocked(name)) return false;
  for (auto it = m_users.begin(); it != m_users.end(); ++it) {
    if (it->CheckUser(name)) {
      m_users.erase(it);
      return true;
    }
  }
  return false;
}

bool CProfile::CheckUser(const char *name, const char *password) {
  CScopedLock lock(m_cs);
  for (const CUser &u : m_users)
    if (u.CheckUser(name, password)) return true;
  return false;
}

void CProfile::SetName(const char *name) {
  if (name) m_name = name;
}

int CProfile::GetName(char *buffer) {
  if (buffer) memcpy(buffer, m_name.c_str(), m_name.size() + 1);
  return static_cast<int>(m_name.size());
}

void CProfile::AddNoAction(const char *action) {
  if (!action) return;
  CScopedLock lock(m_cs);
  // lower_bound keeps the vector sorted, and the insert is skipped on an exact duplicate. The
  // order and the duplicate test are case-sensitive, so "Foo" and "foo" are both kept.
  auto it = std::lower_bound(m_noActions.begin(), m_noActions.end(), action);
  if (it == m_noActions.end() || *it != action) m_noActions.insert(it, action);
}

bool CProfile::CheckNoAction(const char *action) {
  if (!action) return false;
  CScopedLock lock(m_cs);
  for (const std::string &a : m_noActions)
    if (strcasecmp(a.c_str(), action) == 0) return true;
  return false;
}

int CProfile::GetNumNoActions() {
  CScopedLock lock(m_cs);
  return static_cast<int>(m_noActions.size());
}

bool CProfile::GetNoAction(int index, char *buffer) {
  CScopedLock lock(m_cs);
  if (index < 0 || index >= static_cast<int>(m_noActions.size()) || !buffer) return false;
  // Actions longer than 255 characters are cut to fit the 256-byte buffer.
  snprintf(buffer, 256, "%s", m_noActions[index].c_str());
  return true;
}

void CProfile::GetFirstUser(char *&name, int &position) {
  position = 0;
  // Cleared first so that the delete[] in GetNextUser frees nothing of the caller's.
  name = nullptr;
  GetNextUser(name, position);
}

void CProfile::GetNextUser(char *&name, int &position) {
  // The previous copy is freed even at the end of the list. There name stays null and position is
  // unchanged.
  delete[] name;
  name = nullptr;
  CScopedLock lock(m_cs);
  if (position < 0 || position >= static_cast<int>(m_users.size())) return;
  const std::string &n = m_users[position++].Name();
  name = new char[n.size() + 1];
  memcpy(name, n.c_str(), n.size() + 1);
}

bool CProfile::GetUserPasswd(const char *name, char *&password) {
  if (!name) return false;
  CScopedLock lock(m_cs);
  CUser *u = FindUserLocked(name);
  if (!u) return false;
  // On success the caller owns this new[] copy. On failure password is left as it was.
  password = new char[u->Password().size() + 1];
  memcpy(password, u->Password().c_str(), u->Password().size() + 1);
  return true;
}

bool CProfile::GetUserStatus(const char *name) {
  if (!name) return false;
  CScopedLock lock(m_cs);
  CUser *u = FindUserLocked(name);
  return u && u->GetStatus();
}

std::vector<std::string> CProfile::ActivePasswords() {
  CScopedLock lock(m_cs);
  std::vector<std::string> out;
  for (const CUser &u : m_users)
    if (u.GetStatus()) out.push_back(u.Password());
  return out;
}

std::vector<CUser> CProfile::Users() {
  CScopedLock lock(m_cs);
  return m_users;
}

std::vector<std::string> CProfile::NoActions() {
  CScopedLock lock(m_cs);
  return m_noActions;
}

void CProfile::Clear() {
  CScopedLock lock(m_cs);
  m_users.clear();
}

// The pointer into m_users outlives the lock. It stays valid only until an account is added or
// removed.
CUser *CProfile::FindUser(const char *name) {
  if (!name) return nullptr;
  CScopedLock lock(m_cs);
  return FindUserLocked(name);
}

// No storability check is made here, and an existing account is replaced as a whole, active flag
// included.
void CProfile::PutUser(const CUser &user) {
  CScopedLock lock(m_cs);
  CUser *u = FindUserLocked(user.Name().c_str());
  if (u)
    *u = user;
  else
    m_users.push_back(user);
}
