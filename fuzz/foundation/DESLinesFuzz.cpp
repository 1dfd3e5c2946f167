// DES-enciphered lines make dist.conf, admin.cfg and other settings files, which reach
// the daemon from cluster peers and updates. Reading any bytes record by record must end
// cleanly without large allocations.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "foundation/crypto/DESCtl.h"
#include "fuzz/foundation/FuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CFuzzFile file(data, size);
  if (!file.Ok()) return 0;
  FILE *in = fopen(file.Path(), "rb");
  if (!in) return 0;
  CDESCtl des;
  des.SetKey("t5wK8d2q");
  char *line = nullptr;
  for (int guard = 0; guard < 100000; ++guard)
    if (!des.DecryptLine(in, line) || !line) break;
  delete[] line;
  fclose(in);
  return 0;
}
