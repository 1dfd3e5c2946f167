// dist.conf, the distribution values (DES-enciphered lines), as a copy reaches DistFile:
// any file is read line by line, and the update request id and the block page's code
// made of its lines keep their fixed fields.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz/foundation/FuzzInstall.h"
#include "updates/settings/DistFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const CFuzzInstall &install = CFuzzInstall::Get();
  if (!install.Put("etc/dist.conf", data, size)) return 0;
  DistFile dist;
  std::string id = dist.RequestId(1700000000, "5.0.1");
  // Eight fields, whatever the lines hold.
  size_t marks = 0;
  for (char c : id) marks += c == '#';
  if (marks < 7) abort();
  for (int i = 0; i < DistFile::NUM_ALTERNATIVE_SERVERS; ++i) {
    const char *server = dist.getAlternativeServer(i);
    if (server) (void)strlen(server);
  }
  const char *installation = dist.getValue(DistFile::INSTALLATION_ID);
  if (installation) (void)strlen(installation);
  return 0;
}
