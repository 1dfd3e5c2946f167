#include "service/rpc/StreamCalls.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>

#include "service/rpc/RecordReader.h"

// The library's extension of a transport (its authentication state), which every
// transport the loop serves carries.
#include <rpc/svc_mt.h>

namespace klv::service {
namespace {

using Clock = std::chrono::steady_clock;
using Operations = struct __rpc_svcxprt::xp_ops;
using Operations2 = struct __rpc_svcxprt::xp_ops2;

// Replies are written in fragments of this size, and given up when the client does not
// take them within kReplyTime, as the library's own stream transport does.
constexpr u_int kReplyFragment = 64 << 10;
constexpr Clock::duration kReplyTime = std::chrono::seconds(2);

// The RPC library takes every XDR routine as one pointer type; going through void (*)()
// says the cast is meant.
template <typename F>
xdrproc_t Xdr(F routine) {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(routine));
}

// One accepted connection: its transport, handed to the loop, and the record of the call
// being served.
class CStreamConnection {
 public:
  CStreamConnection(int fd, const sockaddr_storage &peer, socklen_t peerSize, size_t maxRecord);
  ~CStreamConnection();
  CStreamConnection(const CStreamConnection &) = delete;
  CStreamConnection &operator=(const CStreamConnection &) = delete;

  static CStreamConnection *Of(SVCXPRT *transport) {
    return static_cast<CStreamConnection *>(transport->xp_p1);
  }
  SVCXPRT *Transport() { return &m_transport; }
  uint64_t LastReceived() const { return m_lastReceived; }

  bool_t Receive(rpc_msg *message);
  xprt_stat Status();
  bool_t Arguments(xdrproc_t decode, void *where);
  bool_t Reply(rpc_msg *message);
  // Closes the connection at the next status, with one system-log line saying why.
  void Close(const char *why);

 private:
  static int Append(void *connection, void *bytes, int size);
  bool Send();

  SVCXPRT m_transport;
  SVCXPRT_EXT m_extension;
  char m_verifier[MAX_AUTH_BYTES];
  sockaddr_storage m_peer;
  CRecordReader m_reader;
  XDR m_call;             // decodes the call being served from its record
  bool m_inCall = false;  // m_call holds a call
  uint32_t m_xid = 0;     // the call's, for its reply
  XDR m_encoder;          // writes a reply, as a record, onto m_out
  std::string m_out;
  bool m_dead = false;
  uint64_t m_lastReceived;  // when the socket last woke the connection, in g_wakes
};

size_t g_maxRecord = 0;
Operations g_listener;
// Every wake of a connection by its socket, counted: the order of the connections' last
// wakes tells the one idle longest without reading the clock for each call.
uint64_t g_wakes = 0;
// Every connection being served, owned.
std::set<CStreamConnection *> g_connections;

bool_t Receive(SVCXPRT *transport, rpc_msg *message) {
  return CStreamConnection::Of(transport)->Receive(message);
}

xprt_stat Status(SVCXPRT *transport) {
  return CStreamConnection::Of(transport)->Status();
}

bool_t GetArguments(SVCXPRT *transport, xdrproc_t decode, void *where) {
  return CStreamConnection::Of(transport)->Arguments(decode, where);
}

bool_t SendReply(SVCXPRT *transport, rpc_msg *message) {
  return CStreamConnection::Of(transport)->Reply(message);
}

bool_t FreeArguments(SVCXPRT *, xdrproc_t decode, void *where) {
  xdr_free(decode, where);
  return TRUE;
}

void Destroy(SVCXPRT *transport) {
  CStreamConnection *connection = CStreamConnection::Of(transport);
  xprt_unregister(transport);
  g_connections.erase(connection);
  delete connection;
}

bool_t Control(SVCXPRT *, const u_int, void *) {
  return FALSE;
}

const Operations kConnectionOps = {Receive,   Status,        GetArguments,
                                   SendReply, FreeArguments, Destroy};
const Operations2 kConnectionOps2 = {Control};

CStreamConnection::CStreamConnection(int fd, const sockaddr_storage &peer, socklen_t peerSize,
                                     size_t maxRecord)
    : m_peer(peer), m_reader(maxRecord), m_lastReceived(++g_wakes) {
  memset(&m_transport, 0, sizeof(m_transport));
  memset(&m_extension, 0, sizeof(m_extension));
  m_transport.xp_fd = fd;
  m_transport.xp_ops = &kConnectionOps;
  m_transport.xp_ops2 = &kConnectionOps2;
  m_transport.xp_p1 = this;
  m_transport.xp_p3 = &m_extension;
  m_transport.xp_verf.oa_base = m_verifier;
  m_transport.xp_rtaddr.buf = &m_peer;
  m_transport.xp_rtaddr.len = peerSize;
  m_transport.xp_rtaddr.maxlen = sizeof(m_peer);
  m_transport.xp_addrlen = static_cast<int>(peerSize);
  memcpy(&m_transport.xp_raddr, &m_peer,
         peerSize < sizeof(m_transport.xp_raddr) ? peerSize : sizeof(m_transport.xp_raddr));
  xdrrec_create(&m_encoder, kReplyFragment, 0, this, nullptr, Append);
  xprt_register(&m_transport);
}

CStreamConnection::~CStreamConnection() {
  XDR_DESTROY(&m_encoder);
  close(m_transport.xp_fd);
}

void CStreamConnection::Close(const char *why) {
  m_dead = true;
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<const sockaddr *>(&m_peer),
                  static_cast<socklen_t>(m_transport.xp_rtaddr.len), host, sizeof(host), nullptr, 0,
                  NI_NUMERICHOST) != 0)
    snprintf(host, sizeof(host), "unknown");
  syslog(LOG_ERR, "RPC connection from %s closed: %s", host, why);
}

bool_t CStreamConnection::Receive(rpc_msg *message) {
  m_inCall = false;
  m_lastReceived = ++g_wakes;
  switch (m_reader.Read(m_transport.xp_fd)) {
    case CRecordReader::kPartial:
      return FALSE;
    case CRecordReader::kEnded:
      m_dead = true;
      return FALSE;
    case CRecordReader::kRefused:
      Close("a record past its size limit or with an empty fragment");
      return FALSE;
    case CRecordReader::kComplete:
      break;
  }
  xdrmem_create(&m_call, const_cast<char *>(m_reader.Data()), static_cast<u_int>(m_reader.Size()),
                XDR_DECODE);
  if (!xdr_callmsg(&m_call, message)) {
    Close("a record that holds no call");
    return FALSE;
  }
  m_xid = message->rm_xid;
  m_inCall = true;
  return TRUE;
}

xprt_stat CStreamConnection::Status() {
  if (m_dead) return XPRT_DIED;
  // The call was served: its record is no longer needed. A next call already sent
  // waits in the socket, which the loop finds readable.
  m_inCall = false;
  m_reader.Release();
  return XPRT_IDLE;
}

bool_t CStreamConnection::Arguments(xdrproc_t decode, void *where) {
  if (!m_inCall) return FALSE;
  return SVCAUTH_UNWRAP(&SVC_XP_AUTH(&m_transport), &m_call, decode, static_cast<caddr_t>(where));
}

bool_t CStreamConnection::Reply(rpc_msg *message) {
  message->rm_xid = m_xid;
  // The results go through the authentication's wrapping, after the reply's header.
  bool results =
      message->rm_reply.rp_stat == MSG_ACCEPTED && message->acpted_rply.ar_stat == SUCCESS;
  xdrproc_t encode = nullptr;
  caddr_t where = nullptr;
  if (results) {
    encode = message->acpted_rply.ar_results.proc;
    where = message->acpted_rply.ar_results.where;
    message->acpted_rply.ar_results.proc = Xdr(xdr_void);
    message->acpted_rply.ar_results.where = nullptr;
  }
  m_out.clear();
  m_encoder.x_op = XDR_ENCODE;
  bool encoded = xdr_replymsg(&m_encoder, message) &&
                 (!results || SVCAUTH_WRAP(&SVC_XP_AUTH(&m_transport), &m_encoder, encode, where));
  xdrrec_endofrecord(&m_encoder, TRUE);
  // A reply that did not encode whole is not sent in part.
  if (!encoded) return FALSE;
  return Send();
}

int CStreamConnection::Append(void *connection, void *bytes, int size) {
  static_cast<CStreamConnection *>(connection)
      ->m_out.append(static_cast<const char *>(bytes), static_cast<size_t>(size));
  return size;
}

bool CStreamConnection::Send() {
  // Set when the client first keeps the reply waiting.
  Clock::time_point until;
  bool waited = false;
  size_t at = 0;
  while (at < m_out.size()) {
    ssize_t sent = send(m_transport.xp_fd, m_out.data() + at, m_out.size() - at, MSG_NOSIGNAL);
    if (sent > 0) {
      at += static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waited) until = Clock::now() + kReplyTime;
      waited = true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      pollfd writable = {m_transport.xp_fd, POLLOUT, 0};
      if (left.count() > 0 &&
          (poll(&writable, 1, static_cast<int>(left.count())) >= 0 || errno == EINTR))
        continue;
    }
    m_dead = true;
    return false;
  }
  return true;
}

// When the descriptors run out, the connection idle longest makes room for a new one.
bool CloseMostIdle() {
  CStreamConnection *idle = nullptr;
  for (CStreamConnection *connection : g_connections) {
    if (!idle || connection->LastReceived() < idle->LastReceived()) idle = connection;
  }
  if (!idle) return false;
  idle->Close("the idlest, to make room for a new connection");
  Destroy(idle->Transport());
  return true;
}

bool_t Accept(SVCXPRT *listener, rpc_msg *) {
  sockaddr_storage peer;
  socklen_t size = sizeof(peer);
  int fd = accept4(listener->xp_fd, reinterpret_cast<sockaddr *>(&peer), &size,
                   SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && CloseMostIdle()) {
    size = sizeof(peer);
    fd = accept4(listener->xp_fd, reinterpret_cast<sockaddr *>(&peer), &size,
                 SOCK_NONBLOCK | SOCK_CLOEXEC);
  }
  if (fd < 0) return FALSE;
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  g_connections.insert(new CStreamConnection(fd, peer, size, g_maxRecord));
  // The listening socket never carries a call itself.
  return FALSE;
}

}  // namespace

void ServeStreamCalls(SVCXPRT *listener, size_t maxRecord) {
  g_maxRecord = maxRecord;
  g_listener = *listener->xp_ops;
  g_listener.xp_recv = Accept;
  listener->xp_ops = &g_listener;
}

}  // namespace klv::service
