// updates.conf and reporter.conf as their loaders read them.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "updates/settings/Reporter.h"
#include "updates/settings/Updates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char path[] = "/tmp/klv_updates_conf_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) size = 0;
  close(fd);
  CUpdates updates;
  LoadUpdates(path, updates);
  CReporter reporter;
  reporter.Load(path);
  unlink(path);
  return 0;
}
