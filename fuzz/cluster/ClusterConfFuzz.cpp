// cluster.conf as any text: loading never crashes or hangs, and a file that loads and
// stores comes back the same when it is loaded and stored again.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "cluster/model/ClusterManager.h"
#include "fuzz/foundation/FuzzInstall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const CFuzzInstall &install = CFuzzInstall::Get();
  if (!install.Put("etc/in.conf", data, size)) return 0;
  const std::string in = install.Path("etc/in.conf"), first = install.Path("etc/first.conf"),
                    second = install.Path("etc/second.conf");
  CClusterManager manager;
  if (!manager.LoadClusters(in.c_str()) || !manager.StoreClusters(first.c_str())) return 0;
  CClusterManager again;
  if (!again.LoadClusters(first.c_str()) || !again.StoreClusters(second.c_str())) abort();
  if (install.Read("etc/first.conf") != install.Read("etc/second.conf")) abort();
  return 0;
}
