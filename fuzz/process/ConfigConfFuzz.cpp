// config.conf is written by the administration pages and replayed from cluster members.
// Any file must load whole or leave the configuration as it was, and a loaded one must
// store and load again to the same settings.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "foundation/system/ProgramSettings.h"
#include "process/settings/Config.h"

namespace {

std::string &InstallDir() {
  static std::string dir = [] {
    char name[] = "/tmp/klv_config_fuzz_XXXXXX";
    std::string d = mkdtemp(name) ? name : "/tmp";
    mkdir((d + "/etc").c_str(), 0755);
    // The folder goes when the fuzzer ends.
    static std::string made = d;
    atexit([] { system(("rm -rf '" + made + "'").c_str()); });
    return d;
  }();
  g_szInstallDir = &dir[0];
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string path = InstallDir() + "/etc/config.conf";
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  CConfig config;
  if (!config.Load()) return 0;
  if (!config.Store()) return 0;
  CConfig again;
  if (!again.Load() || again.GetUrl() != config.GetUrl() ||
      again.GetLogDirectory() != config.GetLogDirectory() ||
      again.GetRequestLog() != config.GetRequestLog() || again.GetStatus() != config.GetStatus() ||
      again.GetLogChunkSize() != config.GetLogChunkSize() ||
      again.GetBlockPageLang() != config.GetBlockPageLang())
    abort();
  return 0;
}
