/*
 * Opens the system log in the daemon facility, each line tagged with the process id.
 */
#include "foundation/system/SysLog.h"

#include <stdlib.h>
#include <string.h>
#include <syslog.h>

void KlvOpenLog(const char *ident) {
  const char *e = getenv("KELVANE_LOG_STDERR");
  int options = LOG_PID;
  // Only the exact text "1" turns the copy on.
  if (e && strcmp(e, "1") == 0) options |= LOG_PERROR;
  openlog(ident, options, LOG_DAEMON);
}
