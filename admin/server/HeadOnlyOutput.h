// CHeadOnlyOutput is where a page of the administration server writes its answer to a
// HEAD request. Pages write to a descriptor, so the page runs exactly as for GET, into an
// anonymous in-memory file, and SendHead then gives the client what it wrote up to and
// including the blank line that ends the head: the same status line and headers as GET
// (Content-Length included where GET sends one) and no body. A page that writes nothing
// sends nothing, as for GET.
//
// The file holds kHeadRoom bytes and refuses any write beyond them, as a client that went
// away would: a page stops at its first failed write, so a large file or list is neither
// read nor built whole for a HEAD, and a HEAD never holds more memory than that.
// Owns the file; used by one worker for one request; no lock.
#pragma once

#include <stddef.h>

namespace klv::admin {

class CHeadOnlyOutput {
 public:
  // Room for the head and a first part of the body; every head fits many times over.
  static constexpr size_t kHeadRoom = 64 * 1024;

  CHeadOnlyOutput();
  ~CHeadOnlyOutput();
  CHeadOnlyOutput(const CHeadOnlyOutput &) = delete;
  CHeadOnlyOutput &operator=(const CHeadOnlyOutput &) = delete;

  // The descriptor the page writes to; -1 when no file could be made (logged).
  int Fd() const { return m_fd; }
  // Sends the head of what the page wrote to socket; false when it could not be read
  // back or sent.
  bool SendHead(int socket);

 private:
  int m_fd = -1;
};

}  // namespace klv::admin
