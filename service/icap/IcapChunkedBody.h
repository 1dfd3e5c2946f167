// The chunked body of one ICAP request as it arrives on the connection, read piece by
// piece: taken into a buffer as far as a decision reads, dropped, or written into the
// answer as it comes. A body that only passes through is never held: at most the
// connection's read buffer of it is in memory at a time, whatever its size.
//
// It starts at a chunk-size line: the body's first, or the first one a client sends after
// "100 Continue" (the preview's chunks are read by read_preview_chunked). Used by the one
// worker serving the connection; every failure sets the connection's closing flag.
#pragma once

#include "service/server/ProtocolServer.h"

// Reads one line into line (size bytes at most, NUL-terminated); false (closing set) when
// the read fails or the line does not end with CR LF.
bool IcapReadCrlfLine(iserver_conn *conn, char *line, int size);
// Parses a chunk-size line's hexadecimal number (extensions after it ignored). False
// when no hex digit starts the line; values past the range come back as LLONG_MAX.
bool IcapParseChunkSize(const char *line, long long &out);

class CIcapChunkedBody {
 public:
  // ended: no chunk of the body is to come (none was announced, or the client sends the
  // rest of its preview only when told to continue).
  CIcapChunkedBody(iserver_conn *conn, bool ended) : m_conn(conn), m_ended(ended) {}
  CIcapChunkedBody(const CIcapChunkedBody &) = delete;
  CIcapChunkedBody &operator=(const CIcapChunkedBody &) = delete;

  // The client was told to continue after its preview: the rest of the body follows.
  void Resume() { m_ended = false; }
  // Appends body bytes to out until want more have come or the body ended. False when the
  // body is malformed or cut short (closing set).
  bool Take(gbuf *out, int want);
  // Reads the rest of the body and drops it; false as Take.
  bool Discard();
  // Writes the rest of the body to the connection, each piece as it arrives as a chunk of
  // its own, then the last chunk; false when the body or the write fails.
  bool Forward();
  // The last chunk has been read: nothing of the body is left on the connection.
  bool Ended() const { return m_ended; }

 private:
  // Makes the next bytes of the body readable: the CR LF after a finished chunk and the
  // next chunk-size line; at the last chunk, its closing line too (m_ended). False on a
  // failed read or a malformed line.
  bool NextChunk();
  // The unread bytes of the current chunk that lie in the read buffer (refilled when
  // empty): their start and count; false when the read fails.
  bool Piece(const char *&data, int &n);
  // Hands each piece of the rest of the body to use(data, n), which may write but not
  // read the connection, until the last chunk; false as Take, or when use returns false.
  template <typename Use>
  bool EachPiece(Use use);

  iserver_conn *m_conn;
  long long m_left = 0;  // bytes of the current chunk still to come
  bool m_open = false;   // a chunk's size line was read and its CR LF has not come yet
  bool m_ended = false;
};
