/*
 * Reads an ICAP chunked body in place from the connection's read buffer. NextChunk crosses size
 * lines and chunk ends, Piece exposes the buffered part of the current chunk, and Take, Discard
 * and Forward consume pieces, advancing readpos and m_left together. m_left, m_open and m_ended
 * carry the position from call to call.
 */
#include "service/icap/IcapChunkedBody.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "service/icap/IcapMessages.h"

bool IcapReadCrlfLine(iserver_conn *conn, char *line, int size) {
  int n = iserver_readline(conn, line, size);
  if (n <= 0 || !strstr(line, "\r\n")) {
    conn->closing = 1;
    return false;
  }
  return true;
}

bool IcapParseChunkSize(const char *line, long long &out) {
  const char *p = line;
  while (*p == ' ' || *p == '\t') p++;
  if (!isxdigit(static_cast<unsigned char>(*p))) return false;
  errno = 0;
  // Example: "1a;ext" gives 26, as strtoull stops at ';'; an overflowing size is clamped to
  // LLONG_MAX.
  unsigned long long v = strtoull(p, nullptr, 16);
  out = (errno == ERANGE || v > static_cast<unsigned long long>(LLONG_MAX))
            ? LLONG_MAX
            : static_cast<long long>(v);
  return true;
}

bool CIcapChunkedBody::NextChunk() {
  char line[kIcapLineSize];
  if (m_open) {
    // The CR LF after the previous chunk must come as a line of its own.
    if (!IcapReadCrlfLine(m_conn, line, sizeof(line)) || strcmp(line, "\r\n") != 0) {
      m_conn->closing = 1;
      return false;
    }
    m_open = false;
  }
  if (!IcapReadCrlfLine(m_conn, line, sizeof(line))) return false;
  long long size = 0;
  if (!IcapParseChunkSize(line, size)) {
    iserver_logmsg(m_conn, "error converting chunk size\n");
    m_conn->closing = 1;
    return false;
  }
  if (size == 0) {
    // The line after the zero-size chunk is read too, so it is not left on the connection.
    if (!IcapReadCrlfLine(m_conn, line, sizeof(line))) return false;
    m_ended = true;
    return true;
  }
  m_left = size;
  m_open = true;
  return true;
}

bool CIcapChunkedBody::Piece(const char *&data, int &n) {
  if (m_conn->readpos >= m_conn->readlen && iserver_readblock(m_conn) <= 0) {
    m_conn->closing = 1;
    return false;
  }
  long long avail = m_conn->readlen - m_conn->readpos;
  // Example: 3,000 buffered bytes with 1,000 left in the chunk give n = 1,000, which leaves the
  // next chunk's CR LF unread.
  n = static_cast<int>(avail < m_left ? avail : m_left);
  data = m_conn->readbuf + m_conn->readpos;
  return true;
}

bool CIcapChunkedBody::Take(gbuf *out, int want) {
  int cap = out->length + want;
  while (want > 0 && !m_ended) {
    if (m_left == 0) {
      if (!NextChunk()) return false;
      continue;
    }
    const char *data;
    int n;
    if (!Piece(data, n)) return false;
    if (n > want) n = want;
    if (!gbuf_concat(out, data, n, cap)) {
      m_conn->closing = 1;
      return false;
    }
    m_conn->readpos += n;
    m_left -= n;
    want -= n;
  }
  return true;
}

template <typename Use>
bool CIcapChunkedBody::EachPiece(Use use) {
  while (!m_ended) {
    if (m_left == 0) {
      if (!NextChunk()) return false;
      continue;
    }
    const char *data;
    int n;
    if (!Piece(data, n)) return false;
    bool used = use(data, n);
    // The piece counts as consumed even when use fails.
    m_conn->readpos += n;
    m_left -= n;
    if (!used) return false;
  }
  return true;
}

bool CIcapChunkedBody::Discard() {
  return EachPiece([](const char *, int) { return true; });
}

bool CIcapChunkedBody::Forward() {
  // One write per piece: its size line, the bytes and their CR LF.
  char chunk[kReadBufSize + 32];
  return EachPiece([&](const char *data, int n) {
           // Example: a 4,096-byte piece goes out as "1000" and CR LF, then its bytes, then CR LF.
           int head = snprintf(chunk, 32, "%x\r\n", static_cast<unsigned>(n));
           memcpy(chunk + head, data, static_cast<size_t>(n));
           memcpy(chunk + head + n, "\r\n", 2);
           return iserver_writeblock(m_conn, chunk, head + n + 2) >= 0;
         }) &&
         iserver_writeblock(m_conn, "0\r\n\r\n", 5) == 5;
}
