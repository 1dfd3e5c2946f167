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
  const char *lang = g_Config.GetDefLang();
  return lang ? lang : "";
}

std::string BlockPageLanguage() {
  const char *lang = g_Config.GetBlockPageLang();
  return lang ? lang : "";
}

std::string LogDirectory() {
  const char *dir = g_Config.GetLogDirectory();
  return dir ? dir : "";
}

bool ServesBmProtocol() {
  return cinfo.protocol == 6;
}

}  // namespace klv::admin
