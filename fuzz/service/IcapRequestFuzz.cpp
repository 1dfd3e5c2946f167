// Fuzz target: one proxy connection's bytes through the ICAP readers and exchanges. The
// first byte chooses ICAP 1.0 or 0.95; the rest is what the proxy sends, after which it
// stops sending. The connection is served by the protocol server's own job on one end
// of a socket pair, with the neutral ICAP services (no decision service).
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "service/icap/IcapServer.h"
#include "service/server/ProtocolServer.h"
#include "service/settings/ProcessSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    IcapRegisterFrontEnds();
    iserver_set_wait_ms(50);
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  cinfo.protocol = (data[0] & 1) ? 1 : 2;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  iserver_conn *conn = iserver_alloc_conn();
  if (!conn) {
    close(sv[0]);
    close(sv[1]);
    return 0;
  }
  conn->fd = sv[0];
  // The proxy writes everything, then stops sending but keeps reading answers.
  std::thread proxy([&] {
    size_t done = 1;
    while (done < size) {
      ssize_t n = send(sv[1], data + done, size - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    shutdown(sv[1], SHUT_WR);
    char sink[65536];
    while (recv(sv[1], sink, sizeof(sink), 0) > 0) {
    }
  });
  iserver_connected(conn);  // closes sv[0] and frees the record
  proxy.join();
  close(sv[1]);
  return 0;
}
