// LZRW1 payloads arrive inside the crp1.0 blocks of update packages. Decoding any bytes
// must stay within the output room; compressing any bytes and decoding the result must
// give them back.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "foundation/crp/Lzrw1.h"

using klv::foundation::kLzrw1DstExtra;
using klv::foundation::kLzrw1Ok;
using klv::foundation::Lzrw1Compress;
using klv::foundation::Lzrw1Decompress;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  uint32_t n = static_cast<uint32_t>(size);
  std::vector<uint8_t> out(9 * static_cast<size_t>(n) + 64);
  uint32_t len = 0;
  Lzrw1Decompress(data, n, out.data(), static_cast<uint32_t>(out.size()), &len);
  if (len > out.size()) abort();

  std::vector<uint8_t> packed(static_cast<size_t>(n) + kLzrw1DstExtra + 16);
  uint32_t p = Lzrw1Compress(data, n, packed.data());
  std::vector<uint8_t> back(static_cast<size_t>(n) + 64);
  uint32_t got = 0;
  if (Lzrw1Decompress(packed.data(), p, back.data(), static_cast<uint32_t>(back.size()), &got) !=
          kLzrw1Ok ||
      got != n || (n && memcmp(back.data(), data, n) != 0))
    abort();
  return 0;
}
