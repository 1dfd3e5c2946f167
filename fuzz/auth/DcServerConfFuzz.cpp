// dcserver.conf, the domain-controller agents, as a peer's copy reaches LoadDC (checker
// threads off, so nothing is contacted): any text loads or is refused, and agents that
// load and store load again and store to the same file.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "auth/agents/DCServerFiles.h"
#include "auth/agents/ListDCServer.h"
#include "fuzz/foundation/FuzzInstall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const CFuzzInstall &install = CFuzzInstall::Get();
  if (!install.Put("etc/dcserver.conf", data, size)) return 0;
  CListDCServer list;
  LoadDC(install.Path("etc/dcserver.conf").c_str(), list);
  if (!StoreDC(install.Path("etc/first.conf").c_str(), list)) return 0;
  CListDCServer again;
  if (!LoadDC(install.Path("etc/first.conf").c_str(), again)) abort();
  if (!StoreDC(install.Path("etc/second.conf").c_str(), again)) abort();
  if (install.Read("etc/first.conf") != install.Read("etc/second.conf")) abort();
  return 0;
}
