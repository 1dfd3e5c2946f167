/*
 * Holds the registered ISkypeNetwork in an atomic pointer; SkypeNetwork falls back to a static
 * neutral object while none is set.
 */
#include "filter/skype/SkypeNetwork.h"

#include <atomic>

namespace klv::filter {
namespace {

class CNoNetwork final : public ISkypeNetwork {
 public:
  bool GetLocalIP(char *) override { return false; }
  // Only the two flags are set; the buffers and the port are left untouched, so callers must read
  // the flags first.
  void GetProxy(bool &useProxy, char *, int &, bool &useAuth, char *, char *) override {
    useProxy = useAuth = false;
  }
};

CNoNetwork g_noNetwork;
std::atomic<ISkypeNetwork *> g_network{nullptr};

}  // namespace

void SetSkypeNetwork(ISkypeNetwork *network) {
  g_network.store(network, std::memory_order_release);
}

ISkypeNetwork &SkypeNetwork() {
  ISkypeNetwork *network = g_network.load(std::memory_order_acquire);
  return network ? *network : g_noNetwork;
}

}  // namespace klv::filter
