// The arguments of an RPC call, as the RPC library hands them to the program's
// dispatcher: the first byte chooses the procedure (0 to 4), the rest is the XDR record
// of the question. Whatever arrives is decoded within the interface's bounds, answered
// with an accept status and freed again. The ready mark stays off and downloads are off,
// so no decision is made and nothing is fetched.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "process/settings/ProcessSettings.h"
#include "tests/service/rpc/MemoryTransport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  g_bDownloadContent = false;
  klvtest::CMemoryTransport transport;
  transport.SetArguments(std::string(reinterpret_cast<const char *>(data) + 1, size - 1));
  transport.Call(data[0] % 5);
  if (transport.Replies().empty() || transport.Decoded() != transport.Freed()) __builtin_trap();
  return 0;
}
