// Frames from a domain-controller agent reach CDCProtocol::Read from the network, and the
// payloads it hands out reach the reply parsers (names by domain, logon records). Each
// input is sent by a peer over a loopback connection that it then closes; whatever Read
// hands out goes to both parsers, and so does the raw input.
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "auth/agents/DCProtocol.h"
#include "auth/agents/DCServer.h"
#include "foundation/containers/PtrList.h"
#include "foundation/net/BlockingSocket.h"

namespace {

void Parse(const char *data, unsigned long length) {
  CPtrList names;
  CDCServer::Extract(1, data, length, names);
  while (!names.IsEmpty()) delete[] static_cast<char *>(names.RemoveHead());
  CPtrList logons;
  uint32_t marker = 0;
  CDCServer::ExtractUserIP(data, length, marker, logons);
  while (!logons.IsEmpty()) delete static_cast<stLogonRecord *>(logons.RemoveHead());
}

CBlockingSocket *Listener(unsigned short &port) {
  static CBlockingSocket *listener = nullptr;
  static unsigned short bound = 0;
  if (!listener) {
    listener = new CBlockingSocket;
    listener->Create(1);
    CSockAddr any(INADDR_LOOPBACK, 0);
    listener->Bind(any);
    listener->Listen();
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    getsockname(listener->getSocket(), reinterpret_cast<sockaddr *>(&address), &length);
    bound = ntohs(address.sin_port);
  }
  port = bound;
  return listener;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Parse(reinterpret_cast<const char *>(data), size);
  if (size > 1 << 20) return 0;
  try {
    unsigned short port = 0;
    CBlockingSocket *listener = Listener(port);
    CBlockingSocket near, far;
    near.Create();
    CSockAddr to(INADDR_LOOPBACK, port);
    near.Connect(to, 5);
    listener->Accept(far, nullptr);
    if (size) send(far.getSocket(), data, size, MSG_NOSIGNAL);
    shutdown(far.getSocket(), SHUT_WR);
    CDCProtocol protocol;
    protocol.SetTimeout(1);
    char type = 0;
    char *payload = nullptr;
    unsigned long length = 0;
    protocol.Read(near, type, payload, length);
    if (payload) Parse(payload, length);
    free(payload);
  } catch (CBlockingSocketException *e) {
    delete e;
  }
  return 0;
}
