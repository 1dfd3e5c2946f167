// CRpcbind gives one test the machine's port mapper: Debian's rpcbind on the fixed port
// 111 of this machine. Because the port is fixed, every test process that needs the port
// mapper (or needs it absent) first takes one machine-wide claim, an flock on
// /tmp/klv-test-ports/rpcbind, held until the object goes; CTest's resource lock
// "rpcbind" keeps the tests of one run from even waiting for it.
//
// Start() uses a port mapper that already answers on 127.0.0.1:111 (one this object did
// not start is never stopped), else starts `rpcbind -f` in the foreground and waits
// until it answers. StopOwn() and the destructor stop only the rpcbind this object
// started, by its pid. A port mapper this object starts begins with an empty table (no
// warm start); one already running keeps what others registered, so tests remove what
// they register.
#pragma once

#include <string>
#include <vector>

#include "tests/support/LocalPeer.h"
#include "tests/support/TempDir.h"

class CRpcbind {
 public:
  // Takes the machine-wide claim, waiting at most a few minutes for another process.
  CRpcbind();
  ~CRpcbind();
  CRpcbind(const CRpcbind &) = delete;
  CRpcbind &operator=(const CRpcbind &) = delete;

  // Empty when rpcbind and rpcinfo are installed; else what is missing.
  static std::string Missing();
  // Whether something answers on 127.0.0.1:111 now.
  static bool Answers();

  // Whether the claim was had; Error() says why not.
  bool Claimed() const { return m_lock >= 0; }
  // A port mapper answers on 127.0.0.1:111: the one already running or one started now.
  // False with Error() when none could be had.
  bool Start();
  // Stops the rpcbind this object started. False when a port mapper still answers (one
  // this object did not start), so a test that needs none cannot run.
  bool StopOwn();
  bool Started() const { return m_peer.Running(); }
  const std::string &Error() const { return m_error; }

 private:
  int m_lock = -1;
  CLocalPeer m_peer;
  CTempDir m_dir;
  std::string m_error;
};

// `rpcinfo ARGS...` with a bounded run time: its exit status and everything it wrote.
struct RpcinfoResult {
  int status = -1;
  std::string output;
};
RpcinfoResult Rpcinfo(const std::vector<std::string> &args);
// Whether `rpcinfo -p 127.0.0.1` lists program version 2 for both udp and tcp (or, with
// listed false, for neither).
bool RpcinfoListsProgram(unsigned long program, bool listed = true);
