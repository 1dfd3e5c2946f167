// The protocol server: the daemon's front door for proxies when it does not run as an
// RPC service. It listens on one TCP port, accepts in the main thread, hands every
// connection to the protocol worker pool, where a worker reads each message of the one
// protocol chosen at start-up as it arrives and answers it, until the peer goes away, a
// wait times out or an error marks the connection closing.
//
// It owns the connection record iserver_conn and the buffered reading and writing every
// protocol front end uses. The bytes themselves go through the record's CConnectionIo:
// the accepted socket for every connection of the daemon, bytes held in memory where a
// connection is served without a peer (the fuzz targets). Front ends register in a table by
// protocol number (CProtocolFrontEnd); ICAP 1.0 and 0.95 register at start-up, the binary protocols
// add theirs the same way. Every buffer filled from the socket has a cap.
//
// A connection record belongs to the one worker serving its message; no lock. The counters of
// cinfo are updated under cinfo.lock.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "service/server/GrowBuffer.h"

constexpr int kReadBufSize = 4096;

struct iserver_conn;

// Where a connection's bytes come from and go to.
class CConnectionIo {
 public:
  virtual ~CConnectionIo() = default;
  // Waits up to iserver_wait_ms() for bytes and reads at most size of them: the count,
  // 0 on time-out or at the end of the stream, negative on an error.
  virtual int Read(iserver_conn *conn, char *buffer, int size) = 0;
  // Writes some of the len bytes, waiting while the peer takes none: the count (0 for a
  // write that took nothing), negative on an error or a stall past the wait.
  virtual int Write(iserver_conn *conn, const char *data, int len) = 0;
};

// The socket io: reads and writes conn->fd in blocking mode, each call bounded by the
// socket's time-outs (iserver_wait_ms()). Stateless; every record starts with it.
CConnectionIo &iserver_socket_io();

struct iserver_conn {
  int id = 0;  // the serial number at accept, "(c%d)" in diagnostics
  int fd = -1;
  CConnectionIo *io = &iserver_socket_io();  // not owned
  socklen_t addrlen = 0;
  sockaddr_in peer{};
  // Per message (cleared by iserver_reset_conn).
  int chunked = 0;          // ICAP 0.95: the encapsulated response is chunked
  int preview = -1;         // ICAP preview size; -1 when none was announced
  int ieof = 0;             // the preview ended with "0; ieof"
  int content_length = -1;  // ICAP 0.95 Content-Length; -1 when none
  int closing = 0;          // close after the current message
  int method = -1;          // -1 none, 0 OPTIONS, 1 REQMOD, 2 RESPMOD, 3 LOG
  int res_hdr = 0;
  int res_body = 0;
  int body_offset = 0;  // the number after "res-body=" or "null-body="
  int req_body = 0;
  int req_hdr = 0;
  int allow_204 = 0;
  gbuf *icap_hdr = nullptr;  // ICAP header block; the binary protocols' raw message
  gbuf *client_hdr = nullptr;
  gbuf *origin_hdr = nullptr;
  gbuf *content = nullptr;
  char readbuf[kReadBufSize];
  int readlen = 0;
  int readpos = 0;
  // The last read got fewer bytes than it asked for (or none, or the end): every byte
  // that had arrived by then was taken.
  bool drained = true;
  int wait_ms = 0;  // the read and write time-out set on the socket; 0 none yet
  // Kept across the messages of a connection.
  unsigned char proxy_type = 0;  // 1 "netcache", 2 "bluecoat"
  unsigned char service = 0;     // 1 "reqmod", 2 "respmod", 4 "reqmod_category"
  // Per-message state of a binary protocol, owned by its front end (freed or cleared
  // by its ResetMessage and ReleaseConnection).
  void *proto_state = nullptr;
};

// One proxy protocol's message handling on a connection.
class CProtocolFrontEnd {
 public:
  virtual ~CProtocolFrontEnd() = default;
  // Reads the rest of one message (its first bytes are already in readbuf) and writes
  // its answer. Any failure sets closing; an answer not yet written is not written.
  virtual void ServeMessage(iserver_conn *conn) = 0;
  // Clears the front end's per-message state between two messages.
  virtual void ResetMessage(iserver_conn *) {}
  // Frees what the front end keeps in the record before the record is freed.
  virtual void ReleaseConnection(iserver_conn *) {}
};

// Installs the front end of a protocol number (1..8); null removes it. Protocol 0 and
// numbers above 8 are served by the front end of 2 (ICAP 1.0). Call before the server
// accepts; the table is only read afterwards.
void iserver_register_protocol(int protocol, CProtocolFrontEnd *frontEnd);
CProtocolFrontEnd *iserver_front_end(int protocol);

// The accept loop; returns only when the server gives up (after "Closing ICAP Server.").
// Each accepted connection is opened and handed to the protocol worker pool, whose
// workers serve its messages with iserver_serve_ready as they arrive and close it with
// iserver_close_conn.
void iserver_await_connections();
// A whole connection served on the calling thread (iserver_serve, which waits for each
// message); closes its socket and frees the record before it returns (tests serve one
// this way).
void iserver_connected(void *conn);
// Reads and answers the messages of one connection through conn->io until the
// connection is closing (the peer went away, a wait timed out, an error). The caller
// keeps the record and its descriptor.
void iserver_serve(iserver_conn *conn);

// Counts a just accepted connection as active and makes sure its socket is in blocking
// mode; false (socket closed, record freed) when the mode cannot be set.
bool iserver_open_conn(iserver_conn *conn);
// Serves the message whose first bytes are readable on the socket, without waiting for
// them, and the messages that follow it in the bytes read with it: true to wait for the
// next message (also when nothing was there after all; drained
// tells whether bytes may be left unread), false when the connection is over (end of
// stream, an error, closing set).
bool iserver_serve_ready(iserver_conn *conn);
// Closes the socket, lowers active and frees the record.
void iserver_close_conn(iserver_conn *conn);

iserver_conn *iserver_alloc_conn();
// Clears the per-message state; unread bytes of readbuf are kept for the next message.
void iserver_reset_conn(iserver_conn *conn);
void iserver_free_conn(iserver_conn *conn);

// Reads up to 4,096 bytes into readbuf, at once when bytes are there, else waiting for
// them: the count, or 0 / negative (and closing set) on time-out, end of stream or
// error; -1 at once when closing is set. Through the socket io the socket must be in
// blocking mode (accepted sockets are; iserver_open_conn makes sure); the wait is its
// receive time-out, set to iserver_wait_ms() by the first read or write.
int iserver_readblock(iserver_conn *conn);
// A line including its "\n", at most size - 1 bytes, NUL-terminated: the count, 0 when
// nothing more came, or a negative refill result.
int iserver_readline(iserver_conn *conn, char *buf, int size);
// Up to len unread bytes (refilling once when none are left), or a non-positive refill result.
int read_block(iserver_conn *conn, char *dst, int len);
// Exactly len bytes (refilling as needed): len, or the non-positive result that stopped
// it (closing set). For the frame readers of the binary protocols.
int iserver_read_exact(iserver_conn *conn, char *dst, int len);
// Writes all len bytes: len, or -1 (closing set) on error or a 300 s stall (the socket's
// send time-out).
int iserver_writeblock(iserver_conn *conn, const char *data, int len);
int iserver_writeline(iserver_conn *conn, const char *text);
// A diagnostic line "[hh:mm:ss] (c<id>) ..." on standard error.
void iserver_logmsg(iserver_conn *conn, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// How long a connection waits for the peer to send or take bytes, in milliseconds
// (300,000). Tests shorten it; connections already silent are held to the new wait.
void iserver_set_wait_ms(int milliseconds);
int iserver_wait_ms();

// Accepted frame lengths of the binary protocols: a length of zero, one shorter than
// the frame's own header, or one above cap is refused.
bool iserver_frame_length_ok(long long length, int headerBytes, int cap);
