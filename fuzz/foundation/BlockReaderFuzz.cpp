// Encoded streams (crp1.0 blocks under the key stream, or plain text) arrive as update
// packages and list files. Reading any bytes line by line must end cleanly, with a line
// or an error code, never beyond the input.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "foundation/crp/PackageKey.h"
#include "foundation/crp/StringEncoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> bytes(data, data + size);
  StringEncoder reader(klv::foundation::crp::PackageKey(), bytes.data(),
                       static_cast<unsigned int>(bytes.size()), true, true);
  std::string line;
  for (int guard = 0; guard < 100000; ++guard)
    if (reader.nextLine(line) != 1) break;
  return 0;
}
