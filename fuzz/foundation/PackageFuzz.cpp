// Packages (files/list.crp) arrive from update servers. The structural check and the
// section reader must take any file: every section opened and read line by line.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "foundation/crp/CRPDecoder.h"
#include "foundation/crp/Packer.h"
#include "fuzz/foundation/FuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CFuzzFile file(data, size);
  if (!file.Ok()) return 0;
  Packer packer;
  packer.check(file.Path());
  CRPDecoder decoder;
  if (!decoder.Create(file.Path())) return 0;
  std::vector<char> line(256);
  for (int sections = 0; sections < 64 && decoder.OpenFile(); ++sections) {
    for (int lines = 0; lines < 10000 && !decoder.EndOfFile(); ++lines) {
      int n = decoder.GetLineLength();
      if (n < 0) break;
      if (static_cast<size_t>(n) + 1 > line.size()) line.resize(static_cast<size_t>(n) + 1);
      if (decoder.GetLine(line.data(), static_cast<int>(line.size())) < 0) break;
    }
  }
  return 0;
}
