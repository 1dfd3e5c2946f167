// A page the daemon answers kelvanecli with, as any bytes: reading its form controls
// and script variables never crashes and never reads past the page.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "cli/commands/AdminPages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string page(reinterpret_cast<const char *>(data), size);
  std::string value;
  for (const char *name : {"UserAlias", "lSleepNoActions", "ProxyUser", "x", "ClientCerts"})
    klv::cli::FormValue(page, name, value);
  for (const char *name : {"LogDays", "szBlockPageLang", "nError", "iHayProxyAuth", "szName"})
    klv::cli::ScriptValue(page, name, value);
  klv::cli::IsErrorPage(page);
  return 0;
}
