/*
 * Binds an IPv4 TCP listening socket on the configured local address, retrying while the port is
 * busy. It then drains the socket by accepting and closing connections until the global stop mark
 * is set. The retry sleep is a shared atomic, so tests can shorten it without changing how the
 * elapsed time is counted.
 */
#include "service/provisional/ListeningServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>

#include "foundation/system/ProgramSettings.h"
#include "service/settings/ProcessSettings.h"

namespace klv::provisional {

namespace {
std::atomic<int> g_retrySleepMs{10000};
}

void SetRetrySleep(int milliseconds) {
  g_retrySleepMs = milliseconds;
}

int BindWithRetry(int port, bool reuse, const ListenMessages &m) {
  // waited counts nominal seconds at 10 per try, whatever the real sleep is, so a shortened sleep
  // still gives up after 30 failed tries.
  int waited = 0;
  int lastMinute = -1;
  bool retried = false;
  for (;;) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      int one = 1;
      if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
      sockaddr_in a;
      memset(&a, 0, sizeof(a));
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(g_ulBindIpLocal);
      a.sin_port = htons(static_cast<uint16_t>(port));
      // Both bind and listen, with a backlog of 5, must succeed; otherwise the socket is closed
      // and a fresh one is made on the next try.
      if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 && listen(fd, 5) == 0) {
        if (retried) syslog(LOG_ERR, "%s", m.started);
        return fd;
      }
      close(fd);
    }
    usleep(static_cast<useconds_t>(g_retrySleepMs.load()) * 1000);
    waited += 10;
    retried = true;
    // Worked case: after the first failure waited is 10 and 10/60 = 0 > -1, so busy is logged; it
    // is logged again at 60, 120 and so on, and giveUp follows at 300.
    if (waited / 60 > lastMinute) {
      lastMinute = waited / 60;
      syslog(LOG_WARNING, "%s", m.busy);
    }
    if (waited >= 300) {
      syslog(LOG_ERR, "%s", m.giveUp);
      return -1;
    }
  }
}

void AcceptAndClose(int fd) {
  while (!g_bStopKelvane.load()) {
    // The socket blocks, so the stop mark is checked again only after a connection arrives or a
    // signal interrupts accept. Errors other than EINTR pause 100 ms before the next try.
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
      close(c);
    } else if (errno != EINTR) {
      usleep(100000);
    }
  }
  // The function owns fd and closes it when it stops.
  close(fd);
}

}  // namespace klv::provisional
