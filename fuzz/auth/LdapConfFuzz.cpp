// ldap.conf, the directory servers, as a peer's copy reaches LoadLDAP: any text loads or
// is refused, and servers that load and store load again and store to the same file.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "auth/directory/LDAPFiles.h"
#include "auth/directory/ListLDAP.h"
#include "fuzz/foundation/FuzzInstall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const CFuzzInstall &install = CFuzzInstall::Get();
  if (!install.Put("etc/ldap.conf", data, size)) return 0;
  CListLDAP list;
  LoadLDAP(install.Path("etc/ldap.conf").c_str(), list);
  if (!StoreLDAP(install.Path("etc/first.conf").c_str(), list)) return 0;
  CListLDAP again;
  if (!LoadLDAP(install.Path("etc/first.conf").c_str(), again)) abort();
  if (!StoreLDAP(install.Path("etc/second.conf").c_str(), again)) abort();
  if (install.Read("etc/first.conf") != install.Read("etc/second.conf")) abort();
  return 0;
}
