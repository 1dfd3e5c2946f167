// cluster.conf as any text: loading never crashes or hangs, and a file that loads and
// stores comes back the same when it is loaded and stored again.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "cluster/model/ClusterManager.h"

namespace {

std::string ReadAll(const std::string &path) {
  std::string text;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  fclose(f);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string dir = [] {
    char pattern[] = "/tmp/klv-fuzz-cluster-XXXXXX";
    const char *made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  const std::string in = dir + "/in.conf", first = dir + "/first.conf",
                    second = dir + "/second.conf";
  FILE *f = fopen(in.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  CClusterManager manager;
  if (!manager.LoadClusters(in.c_str()) || !manager.StoreClusters(first.c_str())) return 0;
  CClusterManager again;
  if (!again.LoadClusters(first.c_str()) || !again.StoreClusters(second.c_str())) abort();
  if (ReadAll(first) != ReadAll(second)) abort();
  return 0;
}
