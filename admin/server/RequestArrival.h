// CRequestArrival reads one request of the administration web server as its bytes come,
// for the server's arrival gate (foundation/net/ArrivalGate.h), so that no worker waits
// for a client. The request has arrived with the blank line that ends its head and, for a
// POST that announces a body that fits, with the whole body; also once more than
// kMaxRequest bytes have come (the worker answers those with the 500). A connection that
// ends or fails before is closed unanswered, and so is one whose request is not whole by
// the deadline set when it was accepted.
// Used by the gate's thread, then handed to the worker with the connection; no lock.
#pragma once

#include <chrono>
#include <string>

#include "foundation/net/ArrivalGate.h"

namespace klv::admin {

// The time a request has to arrive whole, from its connection's accept (5 s).
constexpr int kRequestArrivalMs = 5000;

class CRequestArrival : public klv::foundation::IArrival {
 public:
  explicit CRequestArrival(std::chrono::steady_clock::time_point deadline) : m_deadline(deadline) {}

  Step Advance(int fd) override;
  std::chrono::steady_clock::time_point Deadline() const override { return m_deadline; }
  bool Begun() const override { return !m_request.empty(); }
  // The bytes read: the request, and at most a few that came after it in the same read.
  std::string TakeRequest() { return std::move(m_request); }

  // Whether the bytes hold a request that has arrived, as above.
  static bool Whole(const std::string &request);

 private:
  std::string m_request;
  std::chrono::steady_clock::time_point m_deadline;
};

}  // namespace klv::admin
