/*
 * Runs a callback on a joined thread that has moved into a fresh network namespace with its
 * loopback interface brought up, and adds IPv4 addresses to that loopback as numbered aliases.
 * LoopbackUp and AddLoopbackAddress both act on whatever namespace the calling thread is in, so
 * they reach the private loopback only when called from inside fn, after the unshare in
 * RunWithLoopbackAlone.
 */
#include "tests/support/PrivateNetwork.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/JoiningThread.h"

namespace klvtest {

namespace {

// The loopback interface of the calling thread's namespace up; the error text otherwise.
std::string LoopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + strerror(errno);
  ifreq request{};
  snprintf(request.ifr_name, sizeof(request.ifr_name), "lo");
  std::string why;
  // The flags are read first so that setting IFF_UP keeps every other flag of lo as it was.
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    why = std::string("SIOCGIFFLAGS lo: ") + strerror(errno);
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0)
      why = std::string("SIOCSIFFLAGS lo up: ") + strerror(errno);
  }
  close(fd);
  return why;
}

}  // namespace

std::string RunWithLoopbackAlone(const std::function<void()> &fn) {
  std::string why;
  CJoiningThread([&] {
    // A thread's own: the other threads of the process keep their namespace.
    if (unshare(CLONE_NEWNET) != 0) {
      why = std::string(
                "a network namespace of its own (unshare(CLONE_NEWNET), as `unshare "
                "-n` makes; it needs root): ") +
            strerror(errno);
      return;
    }
    // LoopbackUp returns the empty string on success, so why doubles as the result: empty means fn
    // ran.
    why = LoopbackUp();
    if (!why.empty()) {
      why = "the loopback interface of a new network namespace: " + why;
      return;
    }
    fn();
  }).Join();
  return why;
}

bool AddLoopbackAddress(const char *dotted, int n) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  // The alias name, e.g. n = 2 gives "lo:2", truncated by snprintf to fit ifr_name; an unparsable
  // dotted string leaves ok false and the ioctl is skipped.
  snprintf(request.ifr_name, sizeof(request.ifr_name), "lo:%d", n);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  bool ok = inet_pton(AF_INET, dotted, &address.sin_addr) == 1;
  memcpy(&request.ifr_addr, &address, sizeof(address));
  ok = ok && ioctl(fd, SIOCSIFADDR, &request) == 0;
  close(fd);
  return ok;
}

}  // namespace klvtest
