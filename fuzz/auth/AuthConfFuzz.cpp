// auth.conf, the local proxy accounts, as a peer's copy reaches LoadPasswordFile: every
// line becomes an account, and accounts that load store and load again to the same file.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "auth/passwords/FilePassword.h"
#include "foundation/containers/PtrList.h"
#include "fuzz/foundation/FuzzInstall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const CFuzzInstall &install = CFuzzInstall::Get();
  if (!install.Put("etc/auth.conf", data, size)) return 0;
  CFilePassword list;
  if (!LoadPasswordFile(install.Path("etc/auth.conf").c_str(), list)) return 0;
  list.Remove("ana");
  CPtrList copies;
  list.GetPasswordList(copies);
  while (!copies.IsEmpty()) delete[] static_cast<char *>(copies.RemoveHead());
  if (!StorePasswordFile(install.Path("etc/first.conf").c_str(), list)) abort();
  CFilePassword again;
  if (!LoadPasswordFile(install.Path("etc/first.conf").c_str(), again)) abort();
  if (!StorePasswordFile(install.Path("etc/second.conf").c_str(), again)) abort();
  if (install.Read("etc/first.conf") != install.Read("etc/second.conf")) abort();
  return 0;
}
