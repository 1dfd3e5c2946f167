// What the connection-level fuzz targets share: the input is what one proxy sends on a
// connection, after which it stops sending but keeps taking answers. The connection is
// served by the protocol server's own message loop (iserver_serve) on the caller's
// thread, its bytes read from the input and its answers dropped; the caller has set
// cinfo.protocol and registered the front ends.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "service/server/ProtocolServer.h"

namespace klvfuzz {

// A connection whose bytes come from a buffer, at most chunk bytes per read as a
// socket hands them over in pieces, and whose answers go nowhere.
class CMemoryIo : public CConnectionIo {
 public:
  CMemoryIo(const uint8_t *data, size_t size, int chunk)
      : m_data(data), m_size(size), m_chunk(chunk) {}
  int Read(iserver_conn *, char *buffer, int size) override {
    size_t n = m_size - m_at;
    if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
    if (n > static_cast<size_t>(m_chunk)) n = static_cast<size_t>(m_chunk);
    if (n > 0) memcpy(buffer, m_data + m_at, n);
    m_at += n;
    return static_cast<int>(n);
  }
  int Write(iserver_conn *, const char *, int len) override {
    m_written += static_cast<size_t>(len);
    return len;
  }
  size_t Written() const { return m_written; }

 private:
  const uint8_t *m_data;
  size_t m_size;
  size_t m_at = 0;
  int m_chunk;
  size_t m_written = 0;
};

// Serves the bytes; chunk is the largest piece one read returns.
inline int ServeProxyBytes(const uint8_t *data, size_t size, int chunk = kReadBufSize) {
  iserver_conn *conn = iserver_alloc_conn();
  if (!conn) return 0;
  CMemoryIo io(data, size, chunk > 0 ? chunk : kReadBufSize);
  conn->io = &io;
  iserver_serve(conn);
  iserver_free_conn(conn);
  return 0;
}

}  // namespace klvfuzz
