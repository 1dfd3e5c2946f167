/*
 * Wires the ICAP protocols into the protocol server and sizes its worker pool. Two thin front ends
 * pass each message of a connection to the 1.0 or the 0.95 exchange. iserver_reg_api installs them
 * and the binary front ends, then loads the answer templates. A failed load is logged and ends the
 * process; otherwise the Max-Connections value sets cinfo.workers.
 */
#include "service/icap/IcapServer.h"

#include <limits.h>
#include <syslog.h>

#include "process/settings/ProcessExit.h"
#include "process/settings/ProcessSettings.h"
#include "service/icap/IcapMessages.h"
#include "service/protocols/BinaryProtocols.h"
#include "service/server/ProtocolServer.h"

namespace {

class CIcap10FrontEnd : public CProtocolFrontEnd {
 public:
  void ServeMessage(iserver_conn *conn) override { IcapExchange10(conn); }
};

class CIcap095FrontEnd : public CProtocolFrontEnd {
 public:
  void ServeMessage(iserver_conn *conn) override { IcapExchange095(conn); }
};

}  // namespace

void IcapRegisterFrontEnds() {
  // Function-local statics last for the whole process, so the table can keep their addresses after
  // this returns.
  static CIcap10FrontEnd icap10;
  static CIcap095FrontEnd icap095;
  iserver_register_protocol(2, &icap10);
  iserver_register_protocol(1, &icap095);
}

int IcapWorkerCount(int n, int services, int clients, int current) {
  if (n <= 0) return current;
  // The product is taken in long long so the check below can see a value past INT_MAX; n 5,
  // services 2 and clients 3 give 40.
  long long workers = static_cast<long long>(n) * services * clients + 10;
  // A zero or negative factor also keeps current, so such a factor cannot shrink the pool to the
  // bare 10.
  if (services <= 0 || clients <= 0 || workers > INT_MAX) return current;
  return static_cast<int>(workers);
}

void iserver_reg_api() {
  IcapRegisterFrontEnds();
  klv::service::RegisterBinaryFrontEnds();
  int maxConnections = 0;
  const char *problem = nullptr;
  // Any status but kOk names a problem, and maxConnections is then not used.
  switch (LoadIcapTemplates(g_szInstallDir, maxConnections)) {
    case IcapTemplateStatus::kNoFile:
      problem = "Error opening options.conf file";
      break;
    case IcapTemplateStatus::kNoStatusLine:
      problem = "Error bad content in options.conf file";
      break;
    case IcapTemplateStatus::kNoIstag:
      problem = "Error bad content in options.conf file ISTAG missing";
      break;
    case IcapTemplateStatus::kOk:
      break;
  }
  if (problem) {
    syslog(LOG_ERR, "%s", problem);
    klv::process::ProcessExit().End(-1);
  }
  // The worker count is set only after a good load, since a failed one has already ended the
  // daemon.
  cinfo.workers =
      IcapWorkerCount(maxConnections, cinfo.icap_services, cinfo.icap_clients, cinfo.workers);
}
