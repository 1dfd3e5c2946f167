// UriCode texts arrive in settings files and block-page codes. Decoding any text must end
// cleanly; encoding a text and decoding the result must give the text back.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/crypto/UriCode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.c_str();
  UriCode coder("p29m8301");
  coder.decode(text.c_str());
  std::string encoded = coder.encode(text.c_str());
  UriCode back("p29m8301");
  if (!text.empty() && strcmp(back.decode(encoded.c_str()), text.c_str()) != 0) abort();
  return 0;
}
