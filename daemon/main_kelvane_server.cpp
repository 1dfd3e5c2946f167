// kelvane_server: the filter daemon. Its first argument is the installation folder;
// the options choose ports, the proxy protocol and a few behaviours (see the usage
// text). It loads everything, then serves proxies until a stop signal, which ends it
// through Exit with the signal's number: on the filter port in the chosen protocol, or,
// with -rpc, as the RPC program registered with the port mapper.
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include "daemon/CommandLine.h"
#include "daemon/Exit.h"
#include "daemon/ServerThreads.h"
#include "daemon/Startup.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/system/ProgramSettings.h"
#include "foundation/system/Stat.h"
#include "foundation/system/SysLog.h"
#include "process/settings/ProcessSettings.h"
#include "service/icap/IcapServer.h"
#include "service/rpc/RpcService.h"
#include "service/server/ProtocolServer.h"

int main(int argc, char **argv) {
  // Blocks of 128 KiB and more (a large ICAP body, the answer that echoes it) get mappings
  // of their own, unmapped when freed. By default glibc raises that threshold after the
  // first such block is freed, and later ones then stay in the workers' arenas for good.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  g_bStopKelvane = false;
  KlvOpenLog("kelvane_server");
  using klv::daemon::CommandLineStatus;
  CommandLineStatus status = klv::daemon::ParseCommandLine(argc, argv);
  if (status == CommandLineStatus::kUsageQuiet) {
    klv::daemon::PrintUsage(stderr);
    return 255;
  }
  // From here on every thread inherits the blocked stop signals.
  klv::daemon::BlockStopSignals();
  if (status == CommandLineStatus::kUsage) {
    klv::daemon::PrintUsage(stderr);
    Exit(-1);
  }
  if (!klv::daemon::StartSignalThread()) {
    syslog(LOG_ERR, "Unable to start the signal thread, exiting program.");
    Exit(1);
  }
  // RPC mode registers with the port mapper before any setting is read.
  if (cinfo.rpc && !klv::service::RegisterRpcService(klv::service::RpcProgramNumber(g_iRpcInstance),
                                                     g_ulBindIpLocal))
    Exit(1);
  if (!KlvLoadKeys(KlvInstallPath("etc/keys.conf").c_str())) {
    syslog(LOG_ERR, "Unable to load keys.conf, exiting program.");
    Exit(1);
  }
  g_WebServerThreadArray = new WebThread *[g_nWebServerThreads]();
  g_nAuthServerThreads = 30;
  g_AuthServerThreadArray = new AuthServerThread *[g_nAuthServerThreads]();
  // The decision tables and the decision service, made once for the life of the process.
  static CDaemonCore core;
  StartFilter(core);
  syslog(LOG_ERR, "KELVANE started successfully.");
  g_Stat.SetStartTime();
  if (cinfo.rpc) {
    klv::service::RunRpcService();
    fprintf(stderr, "svc_run returned\n");
    Exit(1);
  }
  iserver_reg_api();
  iserver_await_connections();
  Exit(1);
}
