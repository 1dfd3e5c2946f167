/*
 * Appends one time-stamped line per call to updates.log in the configured log directory, opening
 * and closing the file each time; a file that cannot be opened costs the message.
 */
#include "process/logs/UpdatesLog.h"

#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <time.h>

#include <string>

#include "foundation/files/CheckedFile.h"
#include "foundation/system/Clock.h"
#include "process/settings/Config.h"

void LogUpdates(const char *msg) {
  time_t now = KlvNow();
  tm t;
  memset(&t, 0, sizeof(t));
  localtime_r(&now, &t);
  char when[64];
  // The asctime layout, e.g. "Sun Dec 13 18:03:13 2026".
  if (strftime(when, sizeof(when), "%a %b %e %H:%M:%S %Y", &t) == 0) when[0] = '\0';
  std::string path = g_Config.GetLogDirectory() + "/updates.log";
  // Paths longer than 4,095 characters are cut, so the file opened is the truncated name.
  if (path.size() > 4095) path.resize(4095);
  CCheckedFile out(path.c_str(), "a+");
  if (!out) {
    syslog(LOG_ERR, "Unable to open updates.log.");
    return;
  }
  fprintf(out.Get(), "[ %s ] %s\n", when, msg ? msg : "");
  out.Close();
}
