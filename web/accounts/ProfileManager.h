// CProfileManager holds the administrator profiles (g_ProfileManager): it answers the
// login and right checks of every administration request and of the log server, and
// reads and writes the profiles file etc/admin.cfg, a sequence of DES-enciphered lines
// under the installation's profile key (KlvKeys().uricode, default "p29m8301") holding
// profile "name" { user "name" { password "pw" active TRUE } no_actions { paths } }.
//
// LoadProfiles reads the whole file into new profiles and installs them only when the
// file is sound, so a missing or malformed file keeps the accounts in force (at start-up
// the caller ends the daemon on false). StoreProfiles rewrites the file crash-safely
// with mode 0600 (temporary file, fsync, rename).
//
// adminlog.cfg: one enciphered line per active Information_operator password, for a
// reader outside the daemon; written by WriteAdminLog, mode 0600, crash-safely.
//
// The manager owns its profiles. Thread-safe: every operation holds m_cs for its whole
// run, the file included. Lock order: m_cs first, then a profile's own lock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/sync/CriticalSection.h"
#include "web/accounts/Profile.h"

class CProfileManager {
 public:
  CProfileManager() = default;
  ~CProfileManager();
  CProfileManager(const CProfileManager &) = delete;
  CProfileManager &operator=(const CProfileManager &) = delete;

  // Some profile, in file order, holds an active account with this name and password.
  bool CheckUser(const char *user, const char *password);
  // The first profile holding such an account decides: true when action is not among
  // its denied actions (ignoring case); false when no profile holds the account.
  bool CheckUserAction(const char *user, const char *password, const char *action);
  // The named profile holds such an account.
  bool CheckUserInProfile(const char *user, const char *password, const char *profile);
  bool CheckProfile(const char *profile);

  // The CProfile operation on the named profile (exact name); false when it is absent.
  bool AddProfileUser(const char *profile, const char *user);
  bool SetProfileUser(const char *profile, const char *user, const char *newUser,
                      const char *password);
  bool SetProfileUserStatus(const char *profile, const char *user, bool active);
  bool DelProfileUser(const char *profile, const char *user);
  void GetFirstProfileUser(const char *profile, char *&name, int &position);
  void GetNextProfileUser(const char *profile, char *&name, int &position);
  // A new[] copy of the password, or null.
  char *GetProfileUserPasswd(const char *profile, const char *user);
  bool GetProfileUserStatus(const char *profile, const char *user);
  // New[] array of new[] copies of the active accounts' passwords of the profile; the
  // count (0 and null for an unknown profile). Freed with Libera.
  int GetPasswords(const char *profile, char **&list);

  // False when the file cannot be opened or is malformed; the profiles stay as they were.
  bool LoadProfiles(const char *path);
  // False when the file could not be written whole, or when a value would not read back
  // the same (a name or password holding a double quote, '#' or a line end, a denied
  // action that is empty or holds a blank, a line longer than the parser reads); the old
  // file then stays.
  bool StoreProfiles(const char *path);
  // Makes change to a staged copy of the profiles (a manager of its own), writes path from
  // the copy and, only once it is written, puts the copy's profiles in place of these, so
  // that the accounts in force are those a restart reads. Every other operation waits
  // meanwhile; change must not call this manager. False when the file could not be written
  // (nothing changed).
  bool ChangeAndStore(const char *path, const std::function<void(CProfileManager &)> &change);

  void Clear();
  // The profile with that exact name, or null; it stays owned by the manager.
  CProfile *FindProfile(const char *profile);
  bool AddProfile(const char *name);
  // Takes ownership.
  bool AddProfile(CProfile *profile);
  bool AddProfileNoAction(const char *profile, const char *action);
  // Profile names in file order.
  std::vector<std::string> ProfileNames();

 private:
  CProfile *FindProfileLocked(const char *profile) KLV_REQUIRES(m_cs);

  CCriticalSection m_cs;
  std::vector<std::unique_ptr<CProfile>> m_profiles KLV_GUARDED_BY(m_cs);
};

extern CProfileManager g_ProfileManager;

// Writes each text as an enciphered line under the profile key, crash-safely with mode
// 0600; false when the file could not be written.
bool WriteAdminLog(const char *path, char **passwords, int count);
// Reads such a file into a new list (freed with Libera); the count, -1 when unreadable.
int ReadAdminLog(const char *path, char **&list);
void Libera(char **list, int count);
