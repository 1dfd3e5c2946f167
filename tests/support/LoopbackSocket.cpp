/*
 * Opens blocking IPv4 TCP connections with one connect attempt each; the three entry points differ
 * only in the target address and in whether a local source address is bound first.
 */
#include "tests/support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A connection to address:port, from the local address from when it is not null.
int Connect(const char *from, const char *address, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address, &a.sin_addr) != 1) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // Both addresses are parsed before the socket exists, so an unreadable one costs no descriptor.
  if (from && inet_pton(AF_INET, from, &local.sin_addr) != 1) return -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if ((from && bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0) ||
      connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int ConnectTo(const char *address, int port) {
  return Connect(nullptr, address, port);
}

int ConnectFrom(const char *from, int port) {
  return Connect(from, "127.0.0.1", port);
}

int ConnectLoopback(int port) {
  return ConnectTo("127.0.0.1", port);
}
