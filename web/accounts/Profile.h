// CUser is one administrator account (name, password, active flag); CProfile is one
// administrator profile: a name, its accounts in file order and the page paths its
// accounts may not open (denied actions).
//
// Names and passwords become quoted tokens of the enciphered lines of admin.cfg, so a
// value that would break that file is refused before anything changes: a double quote,
// '#' (it starts a comment even between quotes), a control character, or more than
// kMaxAccountText characters (lines stay under the parser's 1,024).
//
// CProfile owns its accounts. Thread-safe: every operation on the accounts takes m_cs;
// the profile manager calls them holding its own lock first (ProfileManager.h).
#pragma once

#include <string>
#include <vector>

#include "foundation/sync/CriticalSection.h"

namespace klv::web {
constexpr size_t kMaxAccountText = 900;
// The value can be stored as a name or password of admin.cfg.
bool IsStorableAccountText(const char *text);
}  // namespace klv::web

class CUser {
 public:
  CUser() = default;

  // Store a copy; null is ignored.
  void SetUser(const char *name);
  void SetPasswd(const char *password);
  void SetStatus(bool active) { m_active = active; }
  // The account's name equals name (exact).
  bool CheckUser(const char *name) const;
  // Name and password both set and equal, and the account active.
  bool CheckUser(const char *name, const char *password) const;
  // Copy into buffer when not null ("" when unset); the length either way.
  int GetUser(char *buffer) const;
  int GetPasswd(char *buffer) const;
  bool GetStatus() const { return m_active; }

  const std::string &Name() const { return m_name; }
  const std::string &Password() const { return m_password; }

 private:
  std::string m_name;
  std::string m_password;
  bool m_hasName = false;
  bool m_hasPassword = false;
  bool m_active = false;
};

class CProfile {
 public:
  CProfile() = default;
  ~CProfile();
  CProfile(const CProfile &) = delete;
  CProfile &operator=(const CProfile &) = delete;

  // A new inactive account without password; false for null, an unstorable name or an
  // existing account of that name.
  bool AddUser(const char *name);
  // Renames the account and sets its password; false for a null argument, an unknown
  // account or an unstorable new name or password.
  bool SetUser(const char *name, const char *newName, const char *password);
  // False for null, an unknown account, or deactivating the only active account of a
  // protected profile ("Administrator", "Information_operator", any case).
  bool SetUserStatus(const char *name, bool active);
  // Removes the first account of that name; false for null, an unknown account or the
  // only active account of a protected profile.
  bool DelUser(const char *name);
  bool IsTheOnlyUserActivated(const char *name);
  // Some account is active with exactly this name and password.
  bool CheckUser(const char *name, const char *password);

  void SetName(const char *name);
  int GetName(char *buffer);
  const std::string &Name() const { return m_name; }
  bool CheckName(const char *name) const { return name && m_name == name; }

  // Adds the action once.
  void AddNoAction(const char *action);
  // The action is denied, compared ignoring case.
  bool CheckNoAction(const char *action);
  int GetNumNoActions();
  // Copies action index into buffer (at least 256 bytes); false out of range.
  bool GetNoAction(int index, char *buffer);

  // Iterate over the account names: name is a new[] copy (the previous one is freed by
  // GetNextUser), null at the end. position counts the accounts handed out.
  void GetFirstUser(char *&name, int &position);
  void GetNextUser(char *&name, int &position);
  // A new[] copy of the account's password; false for an unknown account.
  bool GetUserPasswd(const char *name, char *&password);
  bool GetUserStatus(const char *name);
  // Passwords of the active accounts, in account order.
  std::vector<std::string> ActivePasswords();
  // Snapshot of the accounts (for storing and tests).
  std::vector<CUser> Users();
  std::vector<std::string> NoActions();

  // Replaces the account of the same name, or appends it (the file loader).
  void PutUser(const CUser &user);

  void Clear();
  CUser *FindUser(const char *name);

 private:
  bool IsProtected() const;
  CUser *FindUserLocked(const char *name) KLV_REQUIRES(m_cs);
  bool IsTheOnlyUserActivatedLocked(const char *name) KLV_REQUIRES(m_cs);

  CCriticalSection m_cs;
  std::string m_name;  // set once, before the profile is shared
  std::vector<std::string> m_noActions KLV_GUARDED_BY(m_cs);  // sorted, each once
  std::vector<CUser> m_users KLV_GUARDED_BY(m_cs);
};
