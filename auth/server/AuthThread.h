// The workers of the authentication web server, on the worker frame that the daemon's
// servers share (web/server/WebWorker.h). The accept thread hands each connection whose
// request has arrived (descriptor, client address, and the arrival holding the request
// and, over TLS, the connection whose handshake is done) to an idle worker with WakeUp;
// the worker, asleep on its condition until then, serves the one request
// (ServeAuthConnection), closes the descriptor and becomes idle again. The worker owns the
// descriptor and the TLS connection from WakeUp until it has closed them.
//
// Thread-safety: the worker frame's (busy and stop flags under the worker's lock); the
// counts are atomics. Workers live until the process ends (tests may stop them).
#pragma once

#include <netinet/in.h>

#include <memory>

#include "foundation/net/ArrivalGate.h"
#include "web/server/WebWorker.h"

class AuthThread : public klv::web::CWebWorker {
 public:
  AuthThread();
  // Workers made, and workers serving a connection now.
  static void GetStat(int &created, int &used);
};

// The worker that serves the authentication pages (AuthRequest.h).
class AuthServerThread : public AuthThread {
 protected:
  // Serves the request that arrived (its CAuthArrival); the connection is then closed.
  std::unique_ptr<klv::foundation::IArrival> Serve(
      int fd, const sockaddr_in &peer, std::unique_ptr<klv::foundation::IArrival> arrival) override;
};
