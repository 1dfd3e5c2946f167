// Frames from a domain-controller agent reach CDCProtocol::Read from the network, and the
// payloads it hands out reach the reply parsers (names by domain, logon records). Each
// input is what an agent sends on a connection before it closes it, read by
// CDCProtocol::Read from memory; whatever Read hands out goes to both parsers, and so
// does the raw input.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "auth/agents/DCProtocol.h"
#include "auth/agents/DCServer.h"
#include "foundation/containers/PtrList.h"
#include "foundation/net/MemoryStream.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Parse(reinterpret_cast<const char *>(data), size);
  if (size > 1 << 20) return 0;
  klv::foundation::CMemoryStream in(reinterpret_cast<const char *>(data), size);
  CDCProtocol protocol;
  protocol.SetTimeout(1);
  char type = 0;
  char *payload = nullptr;
  unsigned long length = 0;
  protocol.Read(in, type, payload, length);
  if (payload) Parse(payload, length);
  free(payload);
  return 0;
}
