// Provisional administrator profiles (g_ProfileManager): etc/admin.cfg, DES-enciphered
// lines under the installation's profile key, read and checked as the profile grammar
// says (profile "name" { user "u" { password "p" active TRUE } no_actions { ... } }).
// Nothing else is kept. The administration web server's profiles replace this file pair.
#pragma once

class CProfileManager {
 public:
  CProfileManager() = default;
  CProfileManager(const CProfileManager &) = delete;
  CProfileManager &operator=(const CProfileManager &) = delete;

  // True when the file was read and every profile in it is well formed (an empty file
  // gives true); false when it cannot be opened or a profile is malformed.
  bool LoadProfiles(const char *path);
};

extern CProfileManager g_ProfileManager;
