/*
 * Implements the daemon's stop. Exit serialises its callers on a never-freed mutex, logs once,
 * runs the stop tasks, and unregisters RPC and ends the log server only on the first pass. It then
 * signals the worker pool and leaves with _exit. A detached sigwait thread turns stop signals into
 * Exit calls.
 */
#include "daemon/Exit.h"

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "daemon/StopTasks.h"
#include "foundation/system/ProgramSettings.h"
#include "process/settings/ProcessSettings.h"
#include "service/rpc/RpcService.h"
#include "service/server/WorkerPool.h"

CCriticalSection log_access;
std::atomic<bool> g_bLiberado{false};

#ifdef KLV_PGO_GENERATE
extern "C" void __gcov_dump(void);
#endif

namespace {

CCriticalSection &ExitMutex() {
  // The mutex is heap-allocated and never destroyed, so it remains usable by any thread calling
  // Exit during shutdown.
  static CCriticalSection *m = new CCriticalSection;
  return *m;
}

void FaultHandler(int sig) {
  static const char kIll[] = "KELVANE stopped by SIGILL\n";
  static const char kFpe[] = "KELVANE stopped by SIGFPE\n";
  if (sig == SIGILL)
    (void)!write(2, kIll, sizeof(kIll) - 1);
  else
    (void)!write(2, kFpe, sizeof(kFpe) - 1);
  _exit(sig);
}

void *SignalThreadMain(void *) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGABRT);
  for (;;) {
    int sig = 0;
    // sigwait receives these signals only because BlockStopSignals blocked them before any thread
    // started. Exit never returns, so the first signal ends the loop.
    if (sigwait(&set, &sig) == 0) Exit(sig);
  }
  return nullptr;
}

}  // namespace

void Exit(int code) {
  // A second caller waits here until the first one has ended the process.
  ExitMutex().Lock();
  {
    CScopedLock lock(log_access);
    if (!g_bStopKelvane.load()) {
      g_bStopKelvane = true;
      syslog(LOG_ERR, "Exiting KELVANE code %d All owned threads destroyed", code);
      fprintf(stderr, "Exiting KELVANE code %d All owned threads destroyed\n", code);
    }
  }
  klv::daemon::RunStopTasks();
  if (!g_bLiberado.load()) {
    // RPC mode: no stale port-mapper entry outlives the daemon.
    klv::service::UnregisterRpcService();
    klv::daemon::EndBackgroundServers();
    fprintf(stderr, "Exit %d \n", code);
    g_bLiberado = true;
  }
  threadpool_signal_handler(code);
  fflush(stdout);
  fflush(stderr);
#ifdef KLV_PGO_GENERATE
  // The training build of a profile-guided build: _exit skips the exit handlers that
  // write the profile counts, so they are written here.
  __gcov_dump();
#endif
  // Only the low 8 bits become the status, so Exit(-1) ends with 255.
  _exit(code & 0xff);
}

namespace klv::daemon {

void BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGABRT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // SIGPIPE is ignored so that a write to a closed socket fails with an error instead of killing
  // the process.
  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = FaultHandler;
  sigaction(SIGILL, &sa, nullptr);
  sigaction(SIGFPE, &sa, nullptr);
}

bool StartSignalThread() {
  pthread_t thread;
  // The thread uses the shared attributes ptattr and is detached, since nothing ever joins it.
  if (pthread_create(&thread, ptattr, SignalThreadMain, nullptr) != 0) return false;
  pthread_detach(thread);
  return true;
}

}  // namespace klv::daemon
