// ISocketPoolGate is how a socket thread pool (web/server/SocketThreadPool.h) tells the
// daemon how many of its workers are busy: the daemon's content-download gate lets
// downloads run only while enough workers of the log server's pool are idle. The pool
// cannot see the gate, so the daemon registers it once at start-up, before it starts a
// pool, with SetSocketPoolGate.
// While none is registered (null, the default, as in every program but the daemon) the
// pool reports to a gate that does nothing.
//
// The registered object is not owned; it must outlive every pool. Its operations are
// called from the pools' accept threads and workers, so it guards itself.
#pragma once

namespace klv::foundation {

class ISocketPoolGate {
 public:
  virtual ~ISocketPoolGate() = default;
  // The pool started count workers.
  virtual void SetThreadsNumber(int count) = 0;
  // A worker took over a connection.
  virtual void IncreasesThread() = 0;
  // A worker is idle again.
  virtual void DecrementarThread() = 0;
};

// Registers the gate every pool reports to; null restores the gate that does nothing.
void SetSocketPoolGate(ISocketPoolGate *gate);
// The registered gate, or the one that does nothing.
ISocketPoolGate &SocketPoolGate();

}  // namespace klv::foundation
