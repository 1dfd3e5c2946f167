// What the connection-level fuzz targets share: the input is what one proxy sends on a
// connection, after which it stops sending but keeps reading answers. The connection is
// served by the protocol server's own job on one end of a socket pair; the caller has
// set cinfo.protocol and registered the front ends.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "service/server/ProtocolServer.h"

namespace klvfuzz {

inline int ServeProxyBytes(const uint8_t *data, size_t size) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  iserver_conn *conn = iserver_alloc_conn();
  if (!conn) {
    close(sv[0]);
    close(sv[1]);
    return 0;
  }
  conn->fd = sv[0];
  std::thread proxy([&] {
    size_t done = 0;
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

}  // namespace klvfuzz
