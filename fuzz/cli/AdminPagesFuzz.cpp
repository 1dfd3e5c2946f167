// A page the daemon answers kelvanecli with, as any bytes: reading its form controls
// and script variables never crashes and never reads past the page.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "cli/commands/AdminPages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string page(reinterpret_cast<const char *>(data), size);
  std::string value;
  // Every look-up reads the whole page; the input's size picks the names asked, so each
  // input costs one reading of each kind.
  static const char *const kControls[] = {"UserAlias", "lSleepNoActions", "ProxyUser", "x",
                                          "ClientCerts"};
  static const char *const kVariables[] = {"LogDays", "szBlockPageLang", "nError", "iHayProxyAuth",
                                           "szName"};
  klv::cli::FormValue(page, kControls[size % 5], value);
  klv::cli::ScriptValue(page, kVariables[(size / 5) % 5], value);
  klv::cli::IsErrorPage(page);
  return 0;
}
