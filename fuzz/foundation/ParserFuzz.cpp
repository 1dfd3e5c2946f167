// Settings files reach CParser from the administration pages, from cluster peers and from
// updates. The first input byte picks the source: an even byte reads the rest as plain
// text from memory, an odd one as a file of DES-enciphered lines under a fixed key. Every
// token is read with each accessor, so the queue and the sized copies are exercised too.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "foundation/files/Parser.h"

namespace {

void Drain(CParser &parser) {
  std::string token;
  char small[8];
  for (int guard = 0; guard < 100000 && parser.GetToken(token) >= 0; ++guard) {
    parser.GetToken(small, sizeof(small));
    int value = 0;
    switch (guard % 4) {
      case 0:
        parser.NextToken();
        break;
      case 1:
        if (!parser.GetIntParameter(token.c_str(), value)) parser.NextToken();
        break;
      case 2: {
        char *text = nullptr;
        parser.GetStringParameter(nullptr, text);
        delete[] text;
        break;
      }
      default: {
        bool flag = false;
        parser.GetBoolParameter("x", flag);
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  bool enciphered = data[0] & 1;
  std::string body(reinterpret_cast<const char *>(data + 1), size - 1);
  CParser parser;
  if (!enciphered) {
    if (parser.Create_bloqueos(body.c_str(), false)) Drain(parser);
    return 0;
  }
  // The enciphered reader takes a path; an in-memory file keeps the run off the disk.
  int fd = memfd_create("settings", 0);
  if (fd < 0) return 0;
  if (write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size())) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (parser.Create(path.c_str(), "12345678")) Drain(parser);
  }
  close(fd);
  return 0;
}
