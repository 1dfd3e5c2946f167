// IProcessExit is how a subsystem ends the process when it cannot go on (a server's port
// stays busy, options.conf is unusable, the RPC library cannot free a call's arguments):
// only the daemon knows its orderly stop, so it registers one implementation at start-up
// with SetProcessExit. While none is registered (null, the default, as in tests and
// tools) the process ends at once with _exit, its standard streams flushed.
//
// The registered object is not owned and lives until the process ends. It is called from
// any thread, so it serialises its callers itself.
//
// AwaitExit is for a thread that must not go on because the process is ending (the
// request log has had its last flush): it waits until the stop ends the process.
#pragma once

namespace klv::process {

class IProcessExit {
 public:
  virtual ~IProcessExit() = default;
  // Ends the process with the exit status (its low eight bits); does not return.
  [[noreturn]] virtual void End(int code) = 0;
};

// Registers the daemon's stop; null restores the immediate end.
void SetProcessExit(IProcessExit *exit);
// The registered stop, or the immediate end.
IProcessExit &ProcessExit();

}  // namespace klv::process

// Waits until the process ends; the stop signals are blocked in the caller.
[[noreturn]] void AwaitExit();
