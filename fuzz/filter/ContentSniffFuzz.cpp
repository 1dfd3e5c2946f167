// Response bodies come from any web server: the file-type tests must read only the bytes
// they are given.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "filter/analysis/ContentSniff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy, so that a read past the end is caught.
  std::vector<unsigned char> bytes(data, data + size);
  int n = static_cast<int>(bytes.size());
  const unsigned char *p = bytes.empty() ? nullptr : bytes.data();
  if (!p) return 0;
  IsAVI(p, n);
  IsZip(p, n);
  IsExe(p, n);
  IsMPEG(p, n);
  delete[] GetZipExt(p, n);
  es_mp3(bytes.data(), n);
  return 0;
}
