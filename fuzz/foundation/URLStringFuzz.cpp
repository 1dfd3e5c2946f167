// URLs arrive from every proxy protocol. Splitting and normalising any text must stay
// within the parts' storage; every accessor is asked with a small and a large buffer.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "foundation/text/URLString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  CURLString url;
  if (url.Create(text.c_str()) != 0) return 0;
  char small[8], big[4096];
  for (int round = 0; round < 2; ++round) {
    for (char *out : {small, big}) {
      int n = out == small ? static_cast<int>(sizeof(small)) : static_cast<int>(sizeof(big));
      url.URL(out, n);
      url.Scheme(out, n);
      url.User(out, n);
      url.Password(out, n);
      url.Host(out, n);
      url.Port(out, n);
      url.Path(out, n);
      url.Params(out, n);
      url.Query(out, n);
      url.Fragment(out, n);
      url.FileType(out, n);
    }
    url.Cocinar();
  }
  return 0;
}
