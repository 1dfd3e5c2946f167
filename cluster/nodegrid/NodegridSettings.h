// The values of one nodegrid run, set once from its command line at the start and then
// only read, by the program itself, by the requests to the members and by the pages.
// Empty texts stand for values the command line did not give. Single-threaded.
#pragma once

#include <string>

extern std::string g_IpMaster;     // this host's IPv4 address; that member is not called
extern std::string g_QueryString;  // the administration request's query, still URL-encoded
extern std::string g_InstallDir;   // the installation folder (no trailing '/')
extern std::string g_DirLog;       // the log folder, with its trailing '/'
extern std::string g_Proxy;        // HTTP proxy towards the members; "(null)" = none
extern std::string g_ProxyPort;    // the proxy's port, decimal
extern std::string g_LocalPort;    // this daemon's administration port, decimal
extern std::string g_FichOrigen;   // the file that option 14 sends
extern std::string g_Language;     // the page language code

namespace klv {
namespace cluster {

// The administration port of the daemon that started this run (g_LocalPort), or the
// daemon's default 10237 when it is not a valid port.
int OwnAdminPort();
// True when g_Proxy names a proxy.
bool HasProxy();

}  // namespace cluster
}  // namespace klv
