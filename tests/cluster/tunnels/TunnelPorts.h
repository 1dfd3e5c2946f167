// Helpers of the tunnel tests: the machine-wide lock on the fixed tunnel ports and
// connection probes on loopback addresses.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/WaitUntil.h"

inline bool Connects(const std::string &ip, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Whether ip:port comes to accept connections (wanted) or to refuse them within milliseconds.
inline bool WaitConnects(const std::string &ip, int port, bool wanted,
                         int milliseconds = klvtest::kLoadedMachineMs) {
  return klvtest::WaitUntil([&] { return Connects(ip, port) == wanted; }, milliseconds, 50);
}

// The tunnel ports are fixed for the whole machine: the CTest resource lock keeps the
// tests of one run apart, this file lock the runs of different build folders.
class CTunnelPortsLock {
 public:
  CTunnelPortsLock() {
    mkdir("/tmp/klv-test-ports", 01777);
    m_fd = open("/tmp/klv-test-ports/tunnels", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    for (int waited = 0; m_fd >= 0 && waited < 240000; waited += 100) {
      if (flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
        m_held = true;
        return;
      }
      usleep(100000);
    }
  }
  ~CTunnelPortsLock() {
    if (m_fd >= 0) close(m_fd);
  }
  bool Held() const { return m_held; }

 private:
  int m_fd = -1;
  bool m_held = false;
};
