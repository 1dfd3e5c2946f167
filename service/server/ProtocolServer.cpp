#include "service/server/ProtocolServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "foundation/sync/CriticalSection.h"
#include "foundation/system/ProgramSettings.h"
#include "process/settings/ProcessSettings.h"
#include "service/decision/RequestDecisions.h"
#include "service/server/WorkerPool.h"

namespace {

constexpr int kNumProtocols = 9;
CProtocolFrontEnd *g_frontEnds[kNumProtocols] = {};
std::atomic<int> g_waitMs{300000};
constexpr int kWriteSlice = 65536;
constexpr int kMaxZeroWrites = 6;
constexpr int kBufferSize = 4096;

CCriticalSection &TimeMutex() {
  static CCriticalSection *m = new CCriticalSection;
  return *m;
}

// Sets the connection's socket to wait at most the server's wait for each read and
// write, once per connection (and again when the wait changed).
bool ApplyWait(iserver_conn *conn) {
  int ms = g_waitMs.load();
  if (conn->wait_ms == ms) return true;
  timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  if (setsockopt(conn->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0 ||
      setsockopt(conn->fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0)
    return false;
  conn->wait_ms = ms;
  return true;
}

// Puts the socket into blocking mode, where a read or write waits for the peer itself,
// bounded by the socket's time-outs. Accepted sockets already are.
bool SetBlocking(iserver_conn *conn) {
  int flags = fcntl(conn->fd, F_GETFL);
  if (flags < 0) {
    syslog(LOG_ERR, "iserver_connected: fcntl F_GETFL error");
    flags = 0;
  }
  if (!(flags & O_NONBLOCK)) return true;
  if (fcntl(conn->fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    syslog(LOG_ERR, "iserver_connected: fcntl F_SETFL error");
    return false;
  }
  return true;
}

// The daemon's io: the accepted socket in blocking mode. A read is one recv: what is
// there comes back at once, otherwise the socket's receive time-out bounds the wait; a
// write is one send, bounded by the send time-out. No poll before either.
class CSocketIo : public CConnectionIo {
 public:
  int Read(iserver_conn *conn, char *buffer, int size) override {
    if (!ApplyWait(conn)) return -1;
    ssize_t n;
    do {
      n = recv(conn->fd, buffer, static_cast<size_t>(size), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;  // the wait passed
    return static_cast<int>(n);
  }

  int Write(iserver_conn *conn, const char *data, int len) override {
    if (!ApplyWait(conn)) return -1;
    ssize_t n;
    do {
      // Blocks while the socket buffer is full; EAGAIN once the send time-out passed.
      n = send(conn->fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
  }
};

void AddActive(int delta) {
  CScopedLock lock(cinfo.lock);
  cinfo.active += delta;
}

// Hands one message, whose first bytes are in readbuf, to the protocol's front end. No
// message is served without a decision service to ask: the connection is closed, never
// answered as if its requests passed.
void ServeMessage(iserver_conn *conn) {
  if (!klv::service::RequestDecisions()) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
      syslog(LOG_ERR, "iserver_connected: no decision service registered, connections closed");
    conn->closing = 1;
    return;
  }
  CProtocolFrontEnd *fe = iserver_front_end(cinfo.protocol);
  if (fe) {
    fe->ServeMessage(conn);
  } else {
    syslog(LOG_ERR, "iserver_connected: no front end for protocol %d", cinfo.protocol);
    conn->closing = 1;
  }
}

// The daemon's connections as its worker pool serves them: one message each time the
// socket is readable, closed when it is over.
class CServedConnections : public klv::service::IPoolConnections {
 public:
  klv::service::Served Serve(void *job) override {
    iserver_conn *conn = static_cast<iserver_conn *>(job);
    if (!iserver_serve_ready(conn)) return klv::service::Served::kOver;
    return conn->drained ? klv::service::Served::kWait : klv::service::Served::kAgain;
  }
  void Release(void *job) override { iserver_close_conn(static_cast<iserver_conn *>(job)); }
  int IdleWaitMs() override { return g_waitMs.load(); }
};

}  // namespace

void iserver_register_protocol(int protocol, CProtocolFrontEnd *frontEnd) {
  if (protocol >= 1 && protocol < kNumProtocols) g_frontEnds[protocol] = frontEnd;
}

CProtocolFrontEnd *iserver_front_end(int protocol) {
  if (protocol <= 0 || protocol >= kNumProtocols) protocol = 2;
  return g_frontEnds[protocol];
}

void iserver_set_wait_ms(int milliseconds) {
  g_waitMs = milliseconds > 0 ? milliseconds : 1;
  klv::service::ProtocolWorkerPool().WaitChanged();
}
int iserver_wait_ms() {
  return g_waitMs.load();
}

bool iserver_frame_length_ok(long long length, int headerBytes, int cap) {
  if (length <= 0 || length < headerBytes) return false;
  return cap <= 0 || length <= cap;
}

iserver_conn *iserver_alloc_conn() {
  iserver_conn *conn = new (std::nothrow) iserver_conn;
  if (!conn) {
    syslog(LOG_ERR, "iserver_alloc_conn: gbuf allocation.");
    return nullptr;
  }
  gbuf **bufs[] = {&conn->content, &conn->icap_hdr, &conn->client_hdr, &conn->origin_hdr};
  static const char *const kMessages[] = {
      "iserver_alloc_conn: gbuf allocation. 2", "iserver_alloc_conn: gbuf allocation. 3",
      "iserver_alloc_conn: gbuf allocation. 4", "iserver_alloc_conn: gbuf allocation. 5"};
  for (int i = 0; i < 4; i++) {
    *bufs[i] = gbuf_alloc(kBufferSize);
    if (!*bufs[i]) {
      syslog(LOG_ERR, "%s", kMessages[i]);
      iserver_free_conn(conn);
      return nullptr;
    }
  }
  return conn;
}

void iserver_reset_conn(iserver_conn *conn) {
  conn->chunked = 0;
  conn->closing = 0;
  conn->ieof = 0;
  conn->res_hdr = 0;
  conn->res_body = 0;
  conn->body_offset = 0;
  conn->req_body = 0;
  conn->req_hdr = 0;
  conn->allow_204 = 0;
  conn->preview = -1;
  conn->content_length = -1;
  conn->method = -1;
  gbuf_zero(conn->icap_hdr);
  gbuf_zero(conn->client_hdr);
  gbuf_zero(conn->origin_hdr);
  gbuf_zero(conn->content);
  // Bytes received beyond the finished message stay in readbuf: they begin the next one,
  // which a client may send before it has the answer to this one.
  if (CProtocolFrontEnd *fe = iserver_front_end(cinfo.protocol)) fe->ResetMessage(conn);
}

void iserver_free_conn(iserver_conn *conn) {
  if (!conn) return;
  if (conn->proto_state) {
    if (CProtocolFrontEnd *fe = iserver_front_end(cinfo.protocol)) fe->ReleaseConnection(conn);
  }
  gbuf_free(conn->content);
  gbuf_free(conn->icap_hdr);
  gbuf_free(conn->client_hdr);
  gbuf_free(conn->origin_hdr);
  delete conn;
}

int iserver_readblock(iserver_conn *conn) {
  conn->readlen = 0;
  conn->readpos = 0;
  if (conn->closing) return -1;
  int n = conn->io->Read(conn, conn->readbuf, sizeof(conn->readbuf));
  conn->drained = n < static_cast<int>(sizeof(conn->readbuf));
  if (n <= 0) {
    conn->closing = 1;
    return n;
  }
  conn->readlen = n;
  return conn->readlen;
}

int iserver_readline(iserver_conn *conn, char *buf, int size) {
  if (!buf || size <= 0) return 0;
  int count = 0;
  while (count < size - 1) {
    if (conn->readpos >= conn->readlen) {
      int r = iserver_readblock(conn);
      if (r < 0) {
        buf[count] = 0;
        return r;
      }
      if (r == 0) break;
    }
    // The line's bytes in the buffer up to its line feed, the buffer's end or the room left.
    const char *from = conn->readbuf + conn->readpos;
    int take = conn->readlen - conn->readpos;
    if (take > size - 1 - count) take = size - 1 - count;
    const char *lf = static_cast<const char *>(memchr(from, '\n', static_cast<size_t>(take)));
    if (lf) take = static_cast<int>(lf - from) + 1;
    memcpy(buf + count, from, static_cast<size_t>(take));
    count += take;
    conn->readpos += take;
    if (lf) break;
  }
  buf[count] = 0;
  return count;
}

int read_block(iserver_conn *conn, char *dst, int len) {
  if (len <= 0) return 0;
  if (conn->readpos >= conn->readlen) {
    int r = iserver_readblock(conn);
    if (r <= 0) return r;
  }
  int n = conn->readlen - conn->readpos;
  if (n > len) n = len;
  memcpy(dst, conn->readbuf + conn->readpos, static_cast<size_t>(n));
  conn->readpos += n;
  return n;
}

int iserver_read_exact(iserver_conn *conn, char *dst, int len) {
  int got = 0;
  while (got < len) {
    int r = read_block(conn, dst + got, len - got);
    if (r <= 0) {
      conn->closing = 1;
      return r;
    }
    got += r;
  }
  return len;
}

int iserver_writeblock(iserver_conn *conn, const char *data, int len) {
  if (conn->closing || !data || len < 0) return -1;
  int written = 0;
  int zeroWrites = 0;
  while (written < len) {
    int slice = len - written;
    if (slice > kWriteSlice) slice = kWriteSlice;
    int n = conn->io->Write(conn, data + written, slice);
    if (n < 0) {
      conn->closing = 1;
      return -1;
    }
    if (n == 0) {
      syslog(LOG_ERR, "iserver_writeblock: suspicius socket write 0 bytes.");
      if (++zeroWrites >= kMaxZeroWrites) {
        conn->closing = 1;
        return -1;
      }
      continue;
    }
    zeroWrites = 0;
    written += n;
  }
  return len;
}

int iserver_writeline(iserver_conn *conn, const char *text) {
  return text ? iserver_writeblock(conn, text, static_cast<int>(strlen(text))) : -1;
}

void iserver_logmsg(iserver_conn *conn, const char *format, ...) {
  if (!format) return;
  struct tm tmv;
  {
    CScopedLock lock(TimeMutex());
    time_t now = time(nullptr);
    localtime_r(&now, &tmv);
  }
  char head[64];
  if (conn)
    snprintf(head, sizeof(head), "[%02d:%02d:%02d (c%d)] ", tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
             conn->id);
  else
    snprintf(head, sizeof(head), "[%02d:%02d:%02d] ", tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  char body[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(body, sizeof(body), format, ap);
  va_end(ap);
  fprintf(stderr, "%s%s", head, body);
}

CConnectionIo &iserver_socket_io() {
  // Never destroyed: workers may still read and write while the process exits.
  static CSocketIo *io = new CSocketIo;
  return *io;
}

void iserver_close_conn(iserver_conn *conn) {
  close(conn->fd);
  AddActive(-1);
  iserver_free_conn(conn);
}

bool iserver_open_conn(iserver_conn *conn) {
  AddActive(1);
  if (SetBlocking(conn)) return true;
  iserver_close_conn(conn);
  return false;
}

bool iserver_serve_ready(iserver_conn *conn) {
  conn->readlen = 0;
  conn->readpos = 0;
  // The socket itself, without waiting: the pool reported it readable.
  ssize_t n;
  do {
    n = recv(conn->fd, conn->readbuf, sizeof(conn->readbuf), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  conn->drained = n < static_cast<ssize_t>(sizeof(conn->readbuf));
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;  // nothing there yet
  if (n <= 0) return false;
  conn->readlen = static_cast<int>(n);
  // Each message whose first bytes were read with the one before is served now, in
  // order: the set reports only bytes that arrive after the read, never those in readbuf.
  do {
    ServeMessage(conn);
    if (conn->closing) return false;
    iserver_reset_conn(conn);
  } while (conn->readpos < conn->readlen);
  return true;
}

void iserver_serve(iserver_conn *conn) {
  for (;;) {
    if (conn->readpos < conn->readlen || iserver_readblock(conn) > 0) ServeMessage(conn);
    if (conn->closing) break;
    iserver_reset_conn(conn);
  }
}

void iserver_connected(void *arg) {
  iserver_conn *conn = static_cast<iserver_conn *>(arg);
  if (!iserver_open_conn(conn)) return;
  iserver_serve(conn);
  iserver_close_conn(conn);
}

void iserver_await_connections() {
  klv::service::CWorkerPool &pool = klv::service::ProtocolWorkerPool();
  int listenFd = -1;
  iserver_conn *listenRecord = nullptr;
  auto closePath = [&]() {
    syslog(LOG_ERR, "Closing ICAP Server.");
    threadpool_shutdown();
    iserver_free_conn(listenRecord);
    if (listenFd >= 0) close(listenFd);
  };
  static CServedConnections served;
  if (pool.Init(cinfo.workers, &served) != 0) {
    syslog(LOG_ERR, "Could not allocate threadpool.");
    closePath();
    return;
  }
  if (signal(SIGALRM, OnAlarm) == SIG_ERR) {
    printf("registering SIGALRM sig handler\n");
  }
  listenRecord = iserver_alloc_conn();
  if (!listenRecord) {
    closePath();
    return;
  }
  listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd < 0) {
    syslog(LOG_ERR, "iserver_await_connections: socket() failed");
    closePath();
    return;
  }
  int one = 1;
  if (setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) < 0 ||
      setsockopt(listenFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) < 0) {
    syslog(LOG_ERR, "iserver_await_connections: setsockopt() error.");
    closePath();
    return;
  }
  sockaddr_in &addr = listenRecord->peer;
  memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(g_ulBindIpLocal);
  addr.sin_port = htons(static_cast<uint16_t>(cinfo.port));
  if (bind(listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) < 0) {
    syslog(LOG_ERR, "iserver_await_connections: bind error.");
    closePath();
    return;
  }
  if (listen(listenFd, 128) < 0) {
    syslog(LOG_ERR, "iserver_await_connections: listen error.");
    closePath();
    return;
  }
  for (;;) {
    iserver_conn *conn = iserver_alloc_conn();
    if (!conn) {
      closePath();
      return;
    }
    pool.WaitIdle();
    {
      CScopedLock lock(cinfo.lock);
      conn->id = ++cinfo.serial;
      if (cinfo.active > cinfo.peak) cinfo.peak = cinfo.active;
    }
    conn->addrlen = sizeof(conn->peer);
    int fd;
    do {
      fd = accept4(listenFd, reinterpret_cast<sockaddr *>(&conn->peer), &conn->addrlen,
                   SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      syslog(LOG_ERR, "accept error");
      iserver_free_conn(conn);
      pool.PostIdle();
      // A lasting failure (no descriptors left) must not spin the main thread.
      usleep(100000);
      continue;
    }
    int nodelay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof(nodelay));
    conn->fd = fd;
    if (iserver_open_conn(conn))
      pool.Dispatch(fd, conn);
    else
      pool.PostIdle();
  }
}
