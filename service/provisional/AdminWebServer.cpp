/*
 * Thread body that loads the administrator profiles, ending the daemon with a log line when they
 * cannot be read. It then binds g_WebPort through BindWithRetry and accepts and closes connections
 * on it.
 */
#include "service/provisional/AdminWebServer.h"

#include <syslog.h>

#include "foundation/system/ProgramSettings.h"
#include "service/daemon/Exit.h"
#include "service/provisional/ListeningServer.h"
#include "service/provisional/ProfileManager.h"
#include "service/settings/ProcessSettings.h"

void *StartWebServer(void *) {
  if (!g_ProfileManager.LoadProfiles(KlvInstallPath("etc/admin.cfg").c_str())) {
    syslog(LOG_ERR,
           "Unable to start www manager, admin.cfg file not found or corrupt. Exiting program.");
    Exit(1);
  }
  klv::provisional::ListenMessages m{
      "Unable to start www manager port busy, waiting up to 5 minutes.",
      "Unable to start www manager. Exiting program.", "KELVANE www manager started"};
  int fd = klv::provisional::BindWithRetry(g_WebPort, true, m);
  // BindWithRetry reports failure with a negative descriptor, which ends the daemon.
  if (fd < 0) Exit(1);
  klv::provisional::AcceptAndClose(fd);
  return nullptr;
}
