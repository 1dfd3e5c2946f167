#include "process/settings/ProcessExit.h"

#include <stdio.h>
#include <unistd.h>

#include <atomic>

namespace klv::process {
namespace {

class CImmediateExit final : public IProcessExit {
 public:
  [[noreturn]] void End(int code) override {
    fflush(stdout);
    fflush(stderr);
    _exit(code & 0xff);
  }
};

CImmediateExit g_immediateExit;
std::atomic<IProcessExit *> g_exit{nullptr};

}  // namespace

void SetProcessExit(IProcessExit *exit) {
  g_exit.store(exit, std::memory_order_release);
}

IProcessExit &ProcessExit() {
  IProcessExit *exit = g_exit.load(std::memory_order_acquire);
  return exit ? *exit : g_immediateExit;
}

}  // namespace klv::process

void AwaitExit() {
  // The stop signals are blocked here; only the do-nothing handler of SIGALRM wakes it.
  for (;;) pause();
}
