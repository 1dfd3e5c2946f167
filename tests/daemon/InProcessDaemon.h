// For the tests that run the daemon's start-up in their own process (StartFilter): what
// the daemon's command line and environment would set before it starts.
#pragma once

#include <stdlib.h>

#include "daemon/Startup.h"
#include "foundation/system/SysLog.h"
#include "process/settings/ProcessSettings.h"
#include "tests/support/TestDaemon.h"

namespace klvtest {

// The decision tables and decision service of the daemon run in this process, made once
// and kept until the process ends, as main keeps its own.
inline CDaemonCore &DaemonCore() {
  static CDaemonCore *core = new CDaemonCore;
  return *core;
}

// The daemon's log goes to standard error under logName, and its administration and log
// servers listen on the installation's ports.
inline void PrepareInProcessDaemon(const CTestInstallation &inst, const char *logName) {
  setenv("KELVANE_LOG_STDERR", "1", 1);
  KlvOpenLog(logName);
  g_WebPort = inst.adminPort;
  g_iLogServerPort = inst.logServerPort;
}

}  // namespace klvtest
