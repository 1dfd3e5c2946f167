// CTunnelSettings are the settings of the tunnel starter, read from the optional file
// "tlsspawner.conf" beside cluster.conf, in the settings-file grammar, as pairs of a
// keyword and a quoted value in any order:
//   stunnel "PATH"        the stunnel program, taking the 3.x command line (default
//                         "/usr/sbin/stunnel"; on Debian "/usr/bin/stunnel3", the
//                         wrapper of stunnel4)
//   cafile "PATH"         certificates of the members' authorities; when set the tunnel
//                         checks the member's certificate ("-A PATH -v 2"). Debian's
//                         stunnel also warns on standard error without one, so there a
//                         start only counts as clean with a CA file
//   port_attempts "N"     how many local ports a start tries at most (default 100)
// A missing file gives the defaults; an unknown keyword is logged and skipped.
// A plain value object; no lock.
#pragma once

#include <string>

class CTunnelSettings {
 public:
  static constexpr const char *kDefaultStunnel = "/usr/sbin/stunnel";
  static constexpr int kDefaultPortAttempts = 100;

  // Reads the file; false (the defaults kept for what was not read) when it exists but
  // does not read as pairs of keywords and values.
  bool Load(const std::string &path);

  std::string stunnel = kDefaultStunnel;
  std::string cafile;
  int portAttempts = kDefaultPortAttempts;
};
