// The administration web server's link to the cluster manager nodegrid: the cluster
// flag of etc/cluster.conf (its second token), and the start of
// "<installation>/manager/nodegrid/nodegrid" on an administrator's connection, either
// for the cluster pages or to replay a settings change on the cluster members.
//
// nodegrid command line: "nodegrid", "" (the query travels in the environment as
// QUERY_STRING, so that no password shows in the process list), the installation
// folder, the CGI name or "(null)", the log folder with one trailing '/', "(null)", "0",
// the administration port [, a file]. Every argument is built before fork; the child
// only redirects its output to the connection, closes every other descriptor and
// executes. No state; several workers may run nodegrid at once.
#pragma once

#include <string>
#include <vector>

// 1 in a cluster, 0 not, 2 unreadable (an error page is written when cluster.conf
// opened but lacks a token; nothing when it is missing).
int ReadClusterFlag(int socket);
// cgiName "" runs nodegrid unconditionally (the cluster pages); any other name replays
// the request, only while the cluster flag is 1. Returns when nodegrid has ended.
void CGINodegrid(char *query, int socket, const char *cgiName, const char *file);

namespace klv::admin {
// The program path, arguments and environment CGINodegrid starts nodegrid with.
struct CNodegridLaunch {
  std::string program;
  std::vector<std::string> argv;
  std::vector<std::string> env;
};
CNodegridLaunch BuildNodegridLaunch(const char *query, const char *cgiName, const char *file);
// The log folder with exactly one trailing '/'.
std::string WithOneTrailingSlash(const std::string &dir);
}  // namespace klv::admin
