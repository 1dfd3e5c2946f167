/*
 * Keeps the registered daemon in an atomic pointer, so it can be set and read without a lock, and
 * returns configuration texts as copies.
 */
#include "admin/server/DaemonLinks.h"

#include <atomic>

namespace klv::admin {

namespace {
std::atomic<CAdminDaemon *> g_daemon{nullptr};
}

void SetAdminDaemon(CAdminDaemon *daemon) {
  g_daemon = daemon;
}

CAdminDaemon *AdminDaemon() {
  return g_daemon;
}

std::string DefaultLanguage() {
  return g_Config.GetDefLang();
}

std::string BlockPageLanguage() {
  return g_Config.GetBlockPageLang();
}

std::string LogDirectory() {
  return g_Config.GetLogDirectory();
}

bool ServesBmProtocol() {
  return cinfo.protocol == 6;
}

}  // namespace klv::admin
