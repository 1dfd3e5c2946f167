// The daemon's pieces that the administration web server reads: the filter
// configuration (g_Config), the buffered logs (g_ActionLog, g_RequestLog), the ring of
// queued block answers (g_urlqueuetimeout) and the process settings. Gathered here so
// that the rest of admin/ includes them from one place.
//
// CAdminDaemon is how the web server ends the daemon when it cannot start (profiles
// unreadable, port busy for 300 s): the daemon registers its Exit once at start-up.
// Without one, StartWebServer logs and returns instead (tests).
#pragma once

#include <string>

#include "process/logs/StopLog.h"
#include "process/settings/Config.h"
#include "process/settings/ProcessSettings.h"
#include "service/decision/URLQueue.h"

namespace klv::admin {

class CAdminDaemon {
 public:
  virtual ~CAdminDaemon() = default;
  // Ends the daemon with the exit status; does not return.
  virtual void Exit(int code) = 0;
};

// Registers the daemon (null: none). Called once before StartWebServer runs.
void SetAdminDaemon(CAdminDaemon *daemon);
CAdminDaemon *AdminDaemon();

// Copies of configuration texts.
std::string DefaultLanguage();
std::string BlockPageLanguage();
std::string LogDirectory();

// The daemon serves the BM protocol (queued block answers are fetched over HTTP).
bool ServesBmProtocol();

}  // namespace klv::admin
