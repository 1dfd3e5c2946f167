// CLocalPeer runs a real peer program (a local HTTP server, an HTTP proxy, socat...) as
// a child process for one test, and always stops it: Stop, or the destructor when the
// test fails early, sends SIGTERM, waits a bounded time and then kills it.
// Peers listen on 127.0.0.1 only; FreeLoopbackPort finds a port for them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/WaitUntil.h"

class CLocalPeer {
 public:
  CLocalPeer() = default;
  ~CLocalPeer() { Stop(); }
  CLocalPeer(const CLocalPeer &) = delete;
  CLocalPeer &operator=(const CLocalPeer &) = delete;

  // Starts argv[0] (searched in PATH) with its arguments, standard output and error
  // going to logFile (or /dev/null). False when it cannot be started.
  bool Start(const std::vector<std::string> &argv, const std::string &logFile = "");
  // True once something accepts connections on 127.0.0.1:port, within milliseconds;
  // false as well when the peer has ended meanwhile.
  bool WaitForPort(int port, int milliseconds = klvtest::kLoadedMachineMs);
  // Ends the peer and reaps it; nothing happens when none runs.
  void Stop();
  bool Running() const { return m_pid > 0; }

 private:
  pid_t m_pid = -1;
};

// A TCP port on 127.0.0.1 that is free and that no other test process is given while
// this one runs; 0 when none could be had.
int FreeLoopbackPort();
