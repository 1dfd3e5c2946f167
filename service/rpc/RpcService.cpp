#include "service/rpc/RpcService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include "foundation/sync/CriticalSection.h"
#include "service/rpc/DatagramCalls.h"
#include "service/rpc/RpcProcedures.h"
#include "service/rpc/StreamCalls.h"

namespace klv::service {
namespace {

// Held through the whole registration, so a stop signal that arrives meanwhile removes
// the entry only after the last one was made, instead of racing ahead of it.
CCriticalSection g_registrationLock;
// The program registered with the port mapper; 0 while none is.
uint32_t g_registered KLV_GUARDED_BY(g_registrationLock) = 0;

// A TCP record (one call with its arguments, in any number of fragments) may hold the
// largest question the XDR bounds of DataIn allow, with room for the call's header; larger
// ones close the connection.
constexpr size_t kMaxTcpRecord = (1 << 20) + (32 << 10);

bool Fail(const char *message) {
  fprintf(stderr, "%s\n", message);
  syslog(LOG_ERR, "%s", message);
  return false;
}

// A socket of type bound to address on a port the system chooses; -1 on failure.
int BoundSocket(int type, uint32_t address) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
      (type == SOCK_STREAM && listen(fd, SOMAXCONN) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Hands calls of program on service to the dispatcher and registers the service's own
// address with the port mapper for netid ("udp" or "tcp"): the wildcard, or the
// -bind_ip_local address the socket is bound to.
bool Register(SVCXPRT *service, uint32_t program, const char *netid) {
  if (!svc_register(service, program, KELVANE_VERS, kelvane_prog_2, 0)) return false;
  netconfig *config = getnetconfigent(netid);
  if (!config) return false;
  bool ok = rpcb_set(program, KELVANE_VERS, config, &service->xp_ltaddr);
  freenetconfigent(config);
  return ok;
}

}  // namespace

uint32_t RpcProgramNumber(int instance) {
  return static_cast<uint32_t>(KELVANE_PROG) + static_cast<uint32_t>(instance);
}

bool RegisterRpcService(uint32_t program, uint32_t bindAddress) {
  CScopedLock lock(g_registrationLock);
  pmap_unset(program, KELVANE_VERS);
  // From here on the stop removes whatever part of the registration was made.
  g_registered = program;

  int udp = BoundSocket(SOCK_DGRAM, bindAddress);
  SVCXPRT *udpService = udp >= 0 ? svcudp_create(udp) : nullptr;
  if (!udpService) {
    if (udp >= 0) close(udp);
    return Fail("cannot create udp service.");
  }
  // Each datagram is decoded from its own bytes only, never completed from the previous one.
  BoundDatagramCalls(udpService);
  if (!Register(udpService, program, "udp"))
    return Fail("unable to register (KELVANE_PROG, KELVANE_VERS, udp).");

  int tcp = BoundSocket(SOCK_STREAM, bindAddress);
  SVCXPRT *tcpService = tcp >= 0 ? svctcp_create(tcp, 0, 0) : nullptr;
  if (!tcpService) {
    if (tcp >= 0) close(tcp);
    return Fail("cannot create tcp service.");
  }
  // Connections read their records without blocking, each capped in size, so one slow
  // or hostile client neither stalls the single-threaded loop nor fills the memory.
  ServeStreamCalls(tcpService, kMaxTcpRecord);
  if (!Register(tcpService, program, "tcp"))
    return Fail("unable to register (KELVANE_PROG, KELVANE_VERS, tcp).");
  return true;
}

void UnregisterRpcService() {
  CScopedLock lock(g_registrationLock);
  if (g_registered != 0) pmap_unset(g_registered, KELVANE_VERS);
  g_registered = 0;
}

void RunRpcService() {
  svc_run();
}

}  // namespace klv::service
