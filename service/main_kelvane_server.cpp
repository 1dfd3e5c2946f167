// kelvane_server: the filter daemon. Its first argument is the installation folder;
// the options choose ports, the proxy protocol and a few behaviours (see the usage
// text). It loads everything, then serves proxies on the filter port until a stop
// signal, which ends it through Exit with the signal's number.
#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include "foundation/crypto/InstallKeys.h"
#include "foundation/system/ProgramSettings.h"
#include "foundation/system/Stat.h"
#include "foundation/system/SysLog.h"
#include "service/daemon/CommandLine.h"
#include "service/daemon/Exit.h"
#include "service/daemon/ServerThreads.h"
#include "service/daemon/Startup.h"
#include "service/icap/IcapServer.h"
#include "service/server/ProtocolServer.h"
#include "service/settings/ProcessSettings.h"

int main(int argc, char **argv) {
  g_bStopKelvane = false;
  KlvOpenLog("kelvane_server");
  using klv::service::CommandLineStatus;
  CommandLineStatus status = klv::service::ParseCommandLine(argc, argv);
  if (status == CommandLineStatus::kUsageQuiet) {
    klv::service::PrintUsage(stderr);
    return 255;
  }
  // From here on every thread inherits the blocked stop signals.
  klv::service::BlockStopSignals();
  if (status == CommandLineStatus::kUsage) {
    klv::service::PrintUsage(stderr);
    Exit(-1);
  }
  if (!klv::service::StartSignalThread()) {
    syslog(LOG_ERR, "Unable to start the signal thread, exiting program.");
    Exit(1);
  }
  if (cinfo.rpc) {
    fprintf(stderr, "RPC mode is not available in this build\n");
    syslog(LOG_ERR, "RPC mode is not available in this build");
    Exit(1);
  }
  if (!KlvLoadKeys(KlvInstallPath("etc/keys.conf").c_str())) {
    syslog(LOG_ERR, "Unable to load keys.conf, exiting program.");
    Exit(1);
  }
  g_WebServerThreadArray = new WebThread *[g_nWebServerThreads]();
  g_nAuthServerThreads = 30;
  g_AuthServerThreadArray = new AuthServerThread *[g_nAuthServerThreads]();
  StartFilter();
  syslog(LOG_ERR, "KELVANE started successfully.");
  g_Stat.SetStartTime();
  iserver_reg_api();
  iserver_await_connections();
  Exit(1);
}
