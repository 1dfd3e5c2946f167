// CClusterConfLock serialises the runs of the cluster programs that rewrite
// cluster.conf: an exclusive flock on the file "<cluster.conf>.lock" beside it, created
// when missing (empty, owner only) and never removed. cluster.conf itself cannot carry
// the lock: every store puts a new file in its place by a rename, so a run that opened
// the new file would not wait for one still holding the old. A run holds the lock from
// its load to its store, never while it waits for a member or starts a tunnel
// (NodegridProgram.h, TlsSpawner.h).
// The lock belongs to the open lock file: Unlock, the destructor and the end of the
// process release it. No thread lock: the cluster programs are single-threaded.
#pragma once

#include <string>

class CClusterConfLock {
 public:
  explicit CClusterConfLock(const std::string &confPath) : m_path(confPath + ".lock") {}
  ~CClusterConfLock() { Unlock(); }
  CClusterConfLock(const CClusterConfLock &) = delete;
  CClusterConfLock &operator=(const CClusterConfLock &) = delete;

  // Blocks until this run holds the lock. False, with a system-log line, when the lock
  // file cannot be opened or locked; the run then goes on without the lock.
  bool Lock();
  void Unlock();

 private:
  std::string m_path;
  int m_fd = -1;
};
