// Helpers of the requests that the cluster manager sends to the members' administration
// web servers (the operations themselves are members of CServer, CCluster and
// CClusterManager, implemented beside this header). Single-threaded.
#pragma once

#include <string>

// The decimal text of n ("-" first when negative) in a static buffer that the next call
// overwrites.
char *itoa(int n);

namespace klv {
namespace cluster {

// True when host and port name this daemon's own administration server on the loopback
// address ("127.0.0.1" or "localhost" at OwnAdminPort()). A relay sent there would be
// served by the relaying daemon itself, which would apply the change again and, with its
// cluster flag on, relay it again until every worker is busy; such requests are never
// sent.
bool IsOwnAdminServer(const std::string &host, int port);

// The sentence that opens the relay's failure line in the language of the run.
const char *RelayFailureSentence(const std::string &language);

}  // namespace cluster
}  // namespace klv
