// The URL normaliser keys every list entry and every question. Any text, as a URL and as
// a list line, must normalise within the fixed parts, and the derived URLs too.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "filter/urldb/URLCoci.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  CURLCoci url;
  url.Create(text.c_str());
  url.Cocinar();
  static char out[CURLCoci::kMaxText + 1];
  url.URLCoci(out);
  url.URLCoci(out, 1);
  url.URLCociNoSlash(out);
  url.URL(out);
  url.HostDepth();
  url.HostDepthLen(1);
  url.IsHostValidIP();
  url.IsExpression();
  url.isRoot();
  url.PathDepth();
  std::unique_ptr<CURLCoci> root(url.root());
  std::unique_ptr<CURLCoci> carried(url.getContainedURL());
  CURLCoci line;
  line.CreateFromListLine(text.data(), static_cast<int>(text.size()));
  url.Contains(line);
  url.Contained(line);
  return 0;
}
