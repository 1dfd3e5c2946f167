/*
 * Holds the registered reload in an atomic pointer. While none is registered, a static stand-by
 * whose ReloadAll always fails is returned.
 */
#include "admin/system/ConfigurationReload.h"

#include <atomic>

namespace klv::admin {
namespace {

class CNoReload final : public IConfigurationReload {
 public:
  bool ReloadAll() override { return false; }
};

CNoReload g_noReload;
std::atomic<IConfigurationReload *> g_reload{nullptr};

}  // namespace

void SetConfigurationReload(IConfigurationReload *reload) {
  // Release here pairs with the acquire in ConfigurationReload, so a page that sees the pointer
  // also sees the object as it was built.
  g_reload.store(reload, std::memory_order_release);
}

IConfigurationReload &ConfigurationReload() {
  IConfigurationReload *reload = g_reload.load(std::memory_order_acquire);
  return reload ? *reload : g_noReload;
}

}  // namespace klv::admin
