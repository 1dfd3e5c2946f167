/*
 * Keeps the registered catalogue in an atomic pointer; a lookup loads it with acquire ordering and
 * falls back to a static object that returns every key unchanged.
 */
#include "filter/rules/MessageCatalogue.h"

#include <atomic>

namespace klv::filter {
namespace {

class CKeysOnly final : public IMessageCatalogue {
 public:
  const char *Mensaje(const char *, const char *key) override { return key; }
};

CKeysOnly g_keysOnly;
std::atomic<IMessageCatalogue *> g_catalogue{nullptr};

}  // namespace

void SetMessageCatalogue(IMessageCatalogue *catalogue) {
  g_catalogue.store(catalogue, std::memory_order_release);
}

IMessageCatalogue &MessageCatalogue() {
  IMessageCatalogue *catalogue = g_catalogue.load(std::memory_order_acquire);
  return catalogue ? *catalogue : g_keysOnly;
}

}  // namespace klv::filter
