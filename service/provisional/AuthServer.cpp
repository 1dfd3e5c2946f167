/*
 * Thread body that binds the port g_Authen reports, ends the daemon when binding fails, and
 * otherwise accepts and closes connections.
 */
#include "service/provisional/AuthServer.h"

#include "auth/sessions/Authen.h"
#include "service/daemon/Exit.h"
#include "service/provisional/ListeningServer.h"

void *StartAuthServer(void *) {
  klv::provisional::ListenMessages m{
      "Unable to start auth manager port busy, waiting up to 5 minutes.",
      "Unable to start auth manager port busy Exiting program.", "KELVANE auth manager started"};
  int fd = klv::provisional::BindWithRetry(g_Authen.GetAuthenPort(), false, m);
  if (fd < 0) Exit(1);
  klv::provisional::AcceptAndClose(fd);
  return nullptr;
}
