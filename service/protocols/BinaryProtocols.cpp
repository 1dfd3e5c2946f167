/*
 * Installs the six binary front ends in protocol-table slots 3 to 8, each as a function-local
 * static so the table's pointers stay valid for the process. The UFP and CSP request list is
 * created only when cinfo.protocol names one of those two, so that setting must be in place before
 * this runs.
 */
#include "service/protocols/BinaryProtocols.h"

#include "process/settings/ProcessSettings.h"
#include "service/protocols/BmProtocol.h"
#include "service/protocols/CfProtocol.h"
#include "service/protocols/CspProtocol.h"
#include "service/protocols/KlvProtocol.h"
#include "service/protocols/ListUFP.h"
#include "service/protocols/PixProtocol.h"
#include "service/protocols/UfpProtocol.h"
#include "service/server/ProtocolServer.h"

namespace klv::service {

void RegisterBinaryFrontEnds() {
  static CKlvFrontEnd klv;
  static CCfFrontEnd cf;
  static CPixFrontEnd pix;
  static CBmFrontEnd bm;
  static CUfpFrontEnd ufp;
  static CCspFrontEnd csp;
  iserver_register_protocol(3, &klv);
  iserver_register_protocol(4, &cf);
  iserver_register_protocol(5, &pix);
  iserver_register_protocol(6, &bm);
  iserver_register_protocol(7, &ufp);
  iserver_register_protocol(8, &csp);
  if (cinfo.protocol == 7 || cinfo.protocol == 8) EnsureListUFP();
}

}  // namespace klv::service
