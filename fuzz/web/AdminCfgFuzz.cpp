// admin.cfg, the administrator profiles (DES-enciphered lines), as a peer's copy reaches
// LoadProfiles: any file loads whole or leaves the profiles as they were, loaded
// profiles answer the login and right checks, and what they store (when every value
// reads back) loads again and stores to the same lines.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "foundation/crypto/DESCtl.h"
#include "foundation/crypto/InstallKeys.h"
#include "fuzz/foundation/FuzzInstall.h"
#include "web/accounts/ProfileManager.h"

namespace {

// The deciphered lines of a profiles file: the enciphering of equal texts may differ.
std::string Lines(const std::string &path) {
  std::string all;
  FILE *in = fopen(path.c_str(), "rb");
  if (!in) return all;
  CDESCtl des;
  des.SetKey(KlvKeys().uricode.c_str());
  char *line = nullptr;
  for (int guard = 0; guard < 100000 && des.DecryptLine(in, line) && line; ++guard)
    all += std::string(line) + "\n";
  delete[] line;
  fclose(in);
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const CFuzzInstall &install = CFuzzInstall::Get();
  if (!install.Put("etc/admin.cfg", data, size)) return 0;
  CProfileManager profiles;
  profiles.AddProfile("Kept");
  if (!profiles.LoadProfiles(install.Path("etc/admin.cfg").c_str())) {
    if (profiles.ProfileNames() != std::vector<std::string>{"Kept"}) abort();
    return 0;
  }
  profiles.CheckUser("admin", "pw");
  profiles.CheckUserAction("admin", "pw", "/cgi-bin/reglas");
  profiles.CheckUserInProfile("reports", "pw", "Reports_operator");
  char **passwords = nullptr;
  Libera(passwords, profiles.GetPasswords("Information_operator", passwords));
  // Values that would not read back are not stored.
  if (!profiles.StoreProfiles(install.Path("etc/first.cfg").c_str())) return 0;
  CProfileManager again;
  if (!again.LoadProfiles(install.Path("etc/first.cfg").c_str())) abort();
  if (!again.StoreProfiles(install.Path("etc/second.cfg").c_str())) abort();
  if (Lines(install.Path("etc/first.cfg")) != Lines(install.Path("etc/second.cfg"))) abort();
  return 0;
}
