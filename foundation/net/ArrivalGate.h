// CArrivalGate is the accept side of a small TCP server whose workers never wait for a
// client. Its one thread accepts the connections, reads each request as its bytes come,
// without waiting (through the connection's IArrival), and gives a connection to the
// server only once its request has arrived. A connection whose request has not arrived by
// its deadline is closed unanswered: idle and slow clients hold a descriptor and a place
// here for a bounded time, never a worker, so they cannot keep a request that has arrived
// from the workers.
//
// At most maxWaiting connections wait at once; one more pushes one out. The client that
// has done its part so far (sent the first bytes of its handshake or its request, or been
// answered on the connection) outlasts connections that have sent nothing: the one pushed
// out is, of those that have sent nothing (the newcomer included), the one whose deadline
// comes first, and only when every connection has sent something, the one of them whose
// deadline comes first. So a flood of empty connections pushes out only its own kind.
//
// An arrival may also pause a connection (kPause): neither read nor written until its
// deadline, then advanced again. A server keeps a pause for one client so, holding no
// worker.
//
// Ownership: the gate owns every waiting connection (descriptor and arrival) and closes
// them when Run returns; a connection handed over belongs to the server. The listening
// socket stays the caller's.
// Threads: Run is the gate's own thread and alone touches the waiting connections; Stop
// and Resume may be called from any thread (m_cs, a leaf, guards what they hand in).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "foundation/sync/CriticalSection.h"

namespace klv::foundation {

// One connection's request on its way in.
class IArrival {
 public:
  enum Step { kWaitRead, kWaitWrite, kArrived, kDrop, kPause };
  virtual ~IArrival() = default;

  // Reads (or writes) what the non-blocking descriptor takes now and tells what comes next:
  // wait until it is readable or writable again, hand the connection over, close it
  // unanswered, or wait for the deadline alone and then be advanced again (a deadline
  // later than the moment it is asked). After the peer's end of stream it never asks to
  // wait for reading again.
  virtual Step Advance(int fd) = 0;
  // When the gate gives up on the connection, or ends its pause; asked again after every
  // Advance.
  virtual std::chrono::steady_clock::time_point Deadline() const = 0;
  // Whether the client has sent something on this connection (of its handshake or its
  // request) or has been answered on it; asked again after every Advance. Once true it
  // stays true.
  virtual bool Begun() const = 0;
};

// The server behind a gate; called on the gate's thread only.
class IArrivalServer {
 public:
  virtual ~IArrivalServer() = default;

  // The arrival of a connection just accepted (never null).
  virtual std::unique_ptr<IArrival> Begin(int fd, const sockaddr_in &peer) = 0;
  // The connection's request has arrived: a worker takes the descriptor and the arrival.
  // False when none can (the server has logged why); the gate then closes the descriptor.
  virtual bool HandOver(int fd, const sockaddr_in &peer, std::unique_ptr<IArrival> arrival) = 0;
  // True ends Run; asked after every wake-up of the gate, before anything is handed over.
  virtual bool Stopping() = 0;
};

class CArrivalGate {
 public:
  static constexpr int kDefaultMaxWaiting = 256;

  explicit CArrivalGate(IArrivalServer &server, int maxWaiting = kDefaultMaxWaiting);
  // Closes connections that Resume handed in after Run returned.
  ~CArrivalGate();
  CArrivalGate(const CArrivalGate &) = delete;
  CArrivalGate &operator=(const CArrivalGate &) = delete;

  // The gate's loop on the calling thread: accepts on listenFd (which it makes
  // non-blocking) until Stop, or until the server says it is stopping; closes every
  // waiting connection before it returns. False at once (logged) when the gate cannot
  // start. Run once per gate.
  bool Run(int listenFd);
  // Makes Run return soon; before Run starts, it makes Run return at once.
  void Stop();
  // A worker gives back a connection whose next request is to arrive here (the gate makes
  // it non-blocking again); after Run has returned the connection is closed at once.
  void Resume(int fd, const sockaddr_in &peer, std::unique_ptr<IArrival> arrival);
  // Connections waiting for their request (read without a lock, for the pages and tests).
  int Waiting() const { return m_waitingCount.load(); }

 private:
  struct Resumed {
    int fd;
    sockaddr_in peer;
    std::unique_ptr<IArrival> arrival;
  };
  class CLoop;

  void Wake();

  IArrivalServer &m_server;
  const int m_maxWaiting;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_waitingCount{0};
  CCriticalSection m_cs;
  int m_wakeFd KLV_GUARDED_BY(m_cs) = -1;  // the running loop's eventfd, -1 outside Run
  bool m_ended KLV_GUARDED_BY(m_cs) = false;
  std::vector<Resumed> m_resumed KLV_GUARDED_BY(m_cs);
};

}  // namespace klv::foundation
