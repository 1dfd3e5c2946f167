/*
 * Keeps the registered gate in one atomic pointer and falls back to a static gate that does
 * nothing, so SocketPoolGate always yields a usable reference and callers never check for null.
 */
#include "foundation/net/SocketPoolGate.h"

#include <atomic>

namespace klv::foundation {
namespace {

class CNoGate final : public ISocketPoolGate {
 public:
  void SetThreadsNumber(int) override {}
  void IncreasesThread() override {}
  void DecrementarThread() override {}
};

CNoGate g_noGate;
std::atomic<ISocketPoolGate *> g_gate{nullptr};

}  // namespace

void SetSocketPoolGate(ISocketPoolGate *gate) {
  g_gate.store(gate, std::memory_order_release);
}

ISocketPoolGate &SocketPoolGate() {
  ISocketPoolGate *gate = g_gate.load(std::memory_order_acquire);
  return gate ? *gate : g_noGate;
}

}  // namespace klv::foundation
