/*
 * Reads tlsspawner.conf as alternating keyword and value tokens into the settings and reports
 * problems to syslog. Values read before a failure stay set.
 */
#include "cluster/tunnels/TunnelSettings.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>

#include "foundation/files/Parser.h"

bool CTunnelSettings::Load(const std::string &path) {
  struct stat st;
  // Any stat failure, not only a missing file, keeps the current values and counts as success.
  if (stat(path.c_str(), &st) != 0) return true;  // no file: the defaults
  CParser parser;
  if (!parser.Create(path.c_str())) {
    syslog(LOG_ERR, "ERROR: Reading tlsspawner.conf");
    return false;
  }
  std::string key, value;
  while (parser.GetToken(key) >= 0) {
    parser.NextToken();
    if (parser.GetToken(value) < 0) {
      syslog(LOG_ERR, "ERROR: tlsspawner.conf: no value for a keyword");
      return false;
    }
    parser.NextToken();
    if (key == "stunnel") {
      stunnel = value;
    } else if (key == "cafile") {
      cafile = value;
    } else if (key == "port_attempts") {
      int n = atoi(value.c_str());
      // A non-numeric or non-positive count leaves the previous value. For example, "0" or "abc"
      // both give atoi 0, so the default 100 stays.
      if (n >= 1) portAttempts = n;
    } else {
      syslog(LOG_ERR, "ERROR: tlsspawner.conf: unknown keyword, skipped");
    }
  }
  return true;
}
