// kelvane_admincfg writes the administrator profiles file of an installation,
// etc/admin.cfg, with the five built-in profiles and one Administrator account.
//
//   kelvane_admincfg <installation folder> [user]
//
// The password comes from the environment variable KELVANE_ADMIN_PASSWORD, or is
// generated; it is printed once on standard output. The user defaults to "admin".
// An existing admin.cfg is replaced (crash-safely, mode 0600). Exit status 0 on
// success, 1 when the file cannot be written, 255 for a usage error.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "admin/accounts/DefaultProfiles.h"
#include "foundation/crypto/InstallKeys.h"

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: %s <installation folder> [user]\n", argv[0]);
    return 255;
  }
  std::string install = argv[1];
  const char *user = argc == 3 ? argv[2] : "admin";
  if (!KlvLoadKeys((install + "/etc/keys.conf").c_str())) return 1;
  const char *given = getenv("KELVANE_ADMIN_PASSWORD");
  std::string password = given && *given ? given : klv::admin::GeneratePassword(16);
  if (password.empty()) {
    fprintf(stderr, "kelvane_admincfg: no password could be generated\n");
    return 1;
  }
  CProfileManager manager;
  if (!klv::admin::MakeDefaultProfiles(manager, user, password.c_str())) {
    fprintf(
        stderr,
        "kelvane_admincfg: the user name or password holds a character admin.cfg cannot store\n");
    return 255;
  }
  std::string path = install + "/etc/admin.cfg";
  if (!manager.StoreProfiles(path.c_str())) {
    fprintf(stderr, "kelvane_admincfg: cannot write %s\n", path.c_str());
    return 1;
  }
  printf("Administrator account: %s  password: %s\n", user, password.c_str());
  return 0;
}
