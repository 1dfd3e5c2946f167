// The daemon's orderly stop and the handling of stop signals.
//
// Exit(code) writes the stop message once, stores the caches, closes the request log
// (its last flush), removes the RPC program's port-mapper entry (RPC mode) and ends the
// process with _exit(code): objects that workers may still use are never freed, and no
// static destructor runs. Concurrent callers are serialised; the first one ends the
// process. A worker whose request-log line comes after the close waits in AwaitExit
// (process/settings/ProcessExit.h) instead of answering, so every answer the daemon
// sends is in its request log.
//
// SIGINT, SIGTERM and SIGABRT sent to the process are blocked in every thread (main
// blocks them before it starts any thread) and taken by one sigwait thread, which calls
// Exit with the signal's number. SIGILL and SIGFPE write one line on standard error and
// end the process at once.
#pragma once

#include <atomic>

#include "foundation/sync/CriticalSection.h"

// Guards the first stop message.
extern CCriticalSection log_access;
// The shared objects have been released by the first Exit (done once).
extern std::atomic<bool> g_bLiberado;

[[noreturn]] void Exit(int code);

namespace klv::daemon {

// Blocks SIGINT, SIGTERM and SIGABRT in the calling thread (and so in every thread it
// starts afterwards), ignores SIGPIPE and installs the handlers of SIGILL and SIGFPE.
void BlockStopSignals();
// Starts the thread that waits for the stop signals; false when it cannot be created.
bool StartSignalThread();

}  // namespace klv::daemon
