// For the tests that run the daemon's start-up in their own process (StartFilter): what
// the daemon's command line and environment would set before it starts.
#pragma once

#include <stdlib.h>

#include "daemon/Startup.h"
#include "foundation/system/SysLog.h"
#include "process/settings/ProcessSettings.h"
#include "service/icap/IcapMessages.h"
#include "service/icap/IcapServer.h"
#include "service/server/ProtocolServer.h"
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

// The daemon's start-up in this process, on DaemonCore(), as main runs it (the process then
// ends as the daemon does); false when it did not succeed.
inline bool StartInProcessDaemon() {
  if (StartFilter(DaemonCore()) != 1) return false;
  EndTestProcessLikeTheDaemon();
  return true;
}

// The ICAP 1.0 front end of the installation's templates, ready to serve connections of this
// process with waits of 20 s; false when the templates do not load.
inline bool ServeIcapInProcess(const CTestInstallation &inst) {
  int max = 0;
  if (LoadIcapTemplates(inst.Path().c_str(), max) != IcapTemplateStatus::kOk) return false;
  IcapRegisterFrontEnds();
  cinfo.protocol = 2;
  iserver_set_wait_ms(20000);
  return true;
}

}  // namespace klvtest
