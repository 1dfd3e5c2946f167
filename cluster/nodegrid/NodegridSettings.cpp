/*
 * The run's settings live here as process globals, filled from the command line; all start empty
 * except the page language, which defaults to esp.
 */
#include "cluster/nodegrid/NodegridSettings.h"

#include <stdlib.h>

std::string g_IpMaster;
std::string g_QueryString;
std::string g_InstallDir;
std::string g_DirLog;
std::string g_Proxy;
std::string g_ProxyPort;
std::string g_LocalPort;
std::string g_FichOrigen;
std::string g_Language = "esp";

namespace klv {
namespace cluster {

int OwnAdminPort() {
  constexpr int kDefaultAdminPort = 10237;
  char *end = nullptr;
  long port = strtol(g_LocalPort.c_str(), &end, 10);
  // Leading digits are enough: "8080x" gives 8080, while "", "abc" or "70000" give 10237.
  if (end == g_LocalPort.c_str() || port < 1 || port > 65535) return kDefaultAdminPort;
  return static_cast<int>(port);
}

bool HasProxy() {
  return !g_Proxy.empty() && g_Proxy != "(null)";
}

}  // namespace cluster
}  // namespace klv
