// Update server replies: the body decoder and the action-line parser.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "updates/client/UpdateClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 20) return 0;
  std::string body(reinterpret_cast<const char *>(data), size);
  klv::updates::CUpdateReply reply;
  klv::updates::ParseUpdateReply(body.data(), static_cast<int>(body.size()), reply);
  for (const std::string &line : reply.actions) {
    klv::updates::CActionLine action;
    klv::updates::ParseActionLine(line, action);
  }
  return 0;
}
