// authen.conf, the identification settings, as a peer's copy reaches LoadAuthen: any
// text loads or is refused, and settings that load store and load again to the same
// file.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "auth/groups/CacheUserAlias.h"
#include "auth/sessions/Authen.h"
#include "auth/sessions/AuthenFiles.h"
#include "fuzz/foundation/FuzzInstall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const CFuzzInstall &install = CFuzzInstall::Get();
  if (!install.Put("etc/authen.conf", data, size)) return 0;
  // Two sets of objects for the run: a new CAuthen sets up its session table and URL ring,
  // which costs many times the load. A load applies each value at once, so what an input
  // leaves unset is what the one before set.
  static CAuthen &authen = *new CAuthen, &authenAgain = *new CAuthen;
  static CCacheUserAlias &alias = *new CCacheUserAlias, &aliasAgain = *new CCacheUserAlias;
  if (!LoadAuthen(install.Path("etc/authen.conf").c_str(), authen, alias)) return 0;
  if (!StoreAuthen(install.Path("etc/first.conf").c_str(), authen, alias)) abort();
  if (!LoadAuthen(install.Path("etc/first.conf").c_str(), authenAgain, aliasAgain)) abort();
  if (!StoreAuthen(install.Path("etc/second.conf").c_str(), authenAgain, aliasAgain)) abort();
  if (install.Read("etc/first.conf") != install.Read("etc/second.conf")) abort();
  return 0;
}
