// Base64 text arrives in HTTP Basic credentials. Decoding any text must neither fail nor
// overrun; encoding a text and decoding the result must give the text back.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/text/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.c_str();  // the interface takes NUL-terminated texts
  CBase64Ctl ctl;
  char *decoded = nullptr;
  if (!ctl.Decode(text.c_str(), decoded)) abort();
  delete[] decoded;

  char *encoded = nullptr;
  if (!ctl.Encode(text.c_str(), encoded)) abort();
  char *back = nullptr;
  if (!ctl.Decode(encoded, back) || strcmp(back, text.c_str()) != 0) abort();
  delete[] encoded;
  delete[] back;
  return 0;
}
