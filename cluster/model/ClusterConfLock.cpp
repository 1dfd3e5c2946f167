#include "cluster/model/ClusterConfLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// A signal may interrupt the wait; a few retries are plenty for the cluster programs,
// which handle no signals.
constexpr int kMaxInterruptedWaits = 100;

}  // namespace

bool CClusterConfLock::Lock() {
  if (m_fd >= 0) return true;
  int fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    syslog(LOG_ERR, "ERROR: Opening the lock file of cluster.conf: %m");
    return false;
  }
  for (int waits = 0; flock(fd, LOCK_EX) != 0; ++waits) {
    if (errno != EINTR || waits >= kMaxInterruptedWaits) {
      syslog(LOG_ERR, "ERROR: Locking cluster.conf: %m");
      close(fd);
      return false;
    }
  }
  m_fd = fd;
  return true;
}

void CClusterConfLock::Unlock() {
  if (m_fd < 0) return;
  close(m_fd);  // closing the only descriptor of the open file releases the lock
  m_fd = -1;
}
