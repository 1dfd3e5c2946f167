// Mensajes.txt, a language catalogue of the administration pages, as a copy reaches the
// catalogue's loader: any file loads, and the texts of its keys (and of keys it lacks)
// come back whole.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz/foundation/FuzzInstall.h"
#include "web/catalogue/Idioma.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const CFuzzInstall &install = CFuzzInstall::Get();
  if (!install.Put("manager/eng/Mensajes.txt", data, size)) return 0;
  CIdioma catalogue;
  if (catalogue.Load("eng") != 0) abort();
  for (const char *key : {"TR_OK", "MANAGER_ERROR", "NO_PLANTILLA_HTM", "", "#TR", "x"}) {
    const char *text = catalogue.Mensaje("eng", key);
    if (!text) abort();
    (void)strlen(text);
  }
  // The first key of the file, as a page asks for it.
  std::string text(reinterpret_cast<const char *>(data), size);
  std::string key = text.substr(0, text.find_first_of(" \t\n"));
  (void)strlen(catalogue.Mensaje("ENG", key.c_str()));
  return 0;
}
