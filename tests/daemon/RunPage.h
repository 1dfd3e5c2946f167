// For the tests that run the daemon's start-up in their own process: an administration
// page called directly, as the administration server calls it, on one end of a socket
// pair whose other end a reader drains and drops.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/daemon/InProcessDaemon.h"
#include "tests/support/JoiningThread.h"

namespace klvtest {

inline void RunPage(bool (*page)(char *, int, klv::filter::CDecisionTables &), std::string query) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  CJoiningThread reader([fd = sv[1]] {
    char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
  });
  page(&query[0], sv[0], DaemonCore().tables);
  close(sv[0]);
  reader.Join();
  close(sv[1]);
}

}  // namespace klvtest
