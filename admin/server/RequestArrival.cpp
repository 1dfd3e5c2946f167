/*
 * Reads one request in pieces of at most 1,023 bytes until Whole reports that it has arrived, and
 * never holds more than kMaxRequest + 1 bytes. Whole decides from the end of the head, the method
 * and the Content-Length.
 */
#include "admin/server/RequestArrival.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>

#include "admin/server/ServeRequest.h"
#include "web/http/Request.h"

namespace klv::admin {

namespace {

constexpr size_t kReadPiece = 1023;

}  // namespace

bool CRequestArrival::Whole(const std::string &request) {
  if (request.size() > static_cast<size_t>(kMaxRequest)) return true;
  size_t head = request.find("\r\n\r\n");
  if (head == std::string::npos) return false;
  if (!klv::web::StartsWithNoCase(request.c_str(), "POST")) return true;
  // A body that cannot be taken is refused at once, without waiting for it.
  int length = RequestBodyLength(request);
  // A negative length (missing, malformed or too large Content-Length) counts as arrived, so the
  // worker refuses the request.
  return length < 0 || request.size() - (head + 4) >= static_cast<size_t>(length);
}

CRequestArrival::Step CRequestArrival::Advance(int fd) {
  char piece[kReadPiece];
  for (;;) {
    // room is at least 1 here: Whole returns true once the size exceeds kMaxRequest, so the size
    // never passes kMaxRequest + 1.
    size_t room = static_cast<size_t>(kMaxRequest) + 1 - m_request.size();
    ssize_t n = recv(fd, piece, std::min(room, sizeof piece), 0);
    if (n > 0) {
      m_request.append(piece, static_cast<size_t>(n));
      if (Whole(m_request)) return kArrived;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kWaitRead;
    // n == 0 means the peer closed; every other error also drops the connection.
    return kDrop;
  }
}

}  // namespace klv::admin
