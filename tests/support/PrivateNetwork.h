// A host with loopback alone, for tests: a thread of the test moves into a network
// namespace of its own (what `unshare -n` makes), in which the loopback interface is the
// only one and is brought up. Sockets that thread opens, and the processes it starts
// (a daemon, a peer), live in that namespace; the rest of the test process stays where it
// was. Making one needs root (CAP_SYS_ADMIN), which CI has.
#pragma once

#include <functional>
#include <string>

namespace klvtest {

// Runs fn on a thread of its own in a new network namespace with its loopback interface
// up, and waits for it. Empty when fn ran; otherwise why the machine refused the
// namespace (fn did not run), for KLV_NEED.
std::string RunWithLoopbackAlone(const std::function<void()> &fn);
// Gives the loopback interface of the calling thread's namespace one more address
// (dotted, as the alias "lo:<n>"); false when the system refuses.
bool AddLoopbackAddress(const char *dotted, int n);

}  // namespace klvtest
