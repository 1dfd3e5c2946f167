// Update server replies: the input as a reply body through the body decoder and the
// action-line parser, and as the whole HTTP reply of a poll through the update client's
// reply reader (ReadInetBinResponse, bytes from memory), whose body goes the same way.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "foundation/net/MemoryStream.h"
#include "updates/client/UpdateClient.h"

namespace {

void ParseBody(const char *body, int length) {
  klv::updates::CUpdateReply reply;
  klv::updates::ParseUpdateReply(body, length, reply);
  for (const std::string &line : reply.actions) {
    klv::updates::CActionLine action;
    klv::updates::ParseActionLine(line, action);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 20) return 0;
  std::string bytes(reinterpret_cast<const char *>(data), size);
  ParseBody(bytes.data(), static_cast<int>(bytes.size()));
  klv::foundation::CMemoryStream in(bytes.data(), bytes.size());
  char *body = nullptr;
  char *error = nullptr;
  int length = 0;
  if (klv::updates::ReadInetBinResponse(in, 1, body, length, error)) ParseBody(body, length);
  delete[] body;
  delete[] error;
  return 0;
}
