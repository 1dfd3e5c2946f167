// The cluster manager program nodegrid: one run serves one administration request that
// the daemon hands over, with the administrator's connection as its output. It loads
// cluster.conf, handles one option (the cluster pages, changes to clusters and servers,
// connection tests and reports, the cluster flag), or relays the request the daemon has
// just served to every other member (option 12) or sends a file to them (option 14),
// then rewrites cluster.conf and ends. Its trace goes to cluster.log in the log folder,
// never with a password.
//
// Several runs may overlap. Each holds the lock of cluster.conf (ClusterConfLock.h) from
// its load to its store, except while it waits for members (options 8, 11, 12, 14): such
// a run loads the file again under the lock at the end and stores into it only what its
// requests changed (the members' states, and after a relayed change of the Administrator
// account the members' account). The output is written once the lock is released.
//
// Command line: nodegrid QUERY INSTALL_DIR [CGI_NAME [LOG_DIR/ [PROXY [PROXY_PORT
// [ADMIN_PORT [FILE]]]]]]. When the environment holds QUERY_STRING, that is the query and
// argument 1 is not read (the daemon passes the query there, so that no password shows
// in the process list). CGI_NAME "(null)" means no page to relay; PROXY "(null)" none.
#pragma once

#include <stdio.h>

// This host's IPv4 address in dotted form (the host name looked up for an IPv4 address)
// as a new array (array new); null when it cannot be had.
char *GetLocalIp();

namespace klv {
namespace cluster {

// The whole run; pages go to out. Returns the exit status: 1 after a handled request,
// 0 when cluster.conf cannot be read, 1 without a local address, 255 for a usage error.
int RunNodegrid(int argc, char **argv, FILE *out);

}  // namespace cluster
}  // namespace klv
