// Term files of the content analysers arrive from update servers; pages from anywhere.
// The input is a term file and, after the first NUL byte, a text scored as a page, as a
// URL and as both. Every analysis must stay bounded by the text, whatever the term file.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "filter/analysis/Analisis.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *bytes = reinterpret_cast<const char *>(data);
  const char *nul = static_cast<const char *>(memchr(bytes, 0, size));
  size_t termLen = nul ? static_cast<size_t>(nul - bytes) : size;
  std::string text = nul ? std::string(nul + 1, bytes + size) : std::string("casino porn poker");
  CAnalisis analyser;
  if (analyser.LoadFromBuffer(bytes, static_cast<int>(termLen)) != 1) return 0;
  char codes[CAnalisis::kCodesSize];
  std::string copy = text;
  analyser.analizer(&copy[0], codes);
  copy = text;
  analyser.analizer_url(&copy[0], codes);
  analyser.analizer_content_y_url("http://www.example.com/", text.c_str(), codes);
  return 0;
}
