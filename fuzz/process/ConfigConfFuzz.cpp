// config.conf is written by the administration pages and replayed from cluster members.
// Any file must load whole or leave the configuration as it was, and a loaded one must
// store and load again to the same settings.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "fuzz/foundation/FuzzInstall.h"
#include "process/settings/Config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!CFuzzInstall::Get().Put("etc/config.conf", data, size)) return 0;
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
