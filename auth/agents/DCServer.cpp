/*
 * Carries out one domain-controller agent's requests. GetUsers, GetGroups and GetUserGroups each
 * take the lock of their own connection and go through GetData. GetData reopens a connection the
 * agent closed, sends one text request, reads the reply through ReadAnswer and splits it with
 * Extract into names. GetNewLogons follows the same steps over a connection the caller owns,
 * sending the marker as raw bytes and parsing the reply with ExtractUserIP. ConnectLocked and
 * ClearLatch share the atomic error latch, so an outage is logged once when it starts and once
 * when a request succeeds again.
 */
#include "auth/agents/DCServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <syslog.h>

#include <string>

#include "auth/agents/CheckerProc.h"
#include "auth/directory/ServerList.h"
#include "foundation/containers/PtrList.h"
#include "process/settings/ProcessSettings.h"

// Checker ids are stored as pthread_self() converted to unsigned long, so the type must fit.
static_assert(sizeof(pthread_t) <= sizeof(unsigned long), "checker ids are kept as unsigned long");

using klv::auth::CopyOut;
using klv::auth::Dup;
using klv::auth::EmptyNames;

namespace {

void EmptyLogons(CPtrList &list) {
  while (!list.IsEmpty()) delete static_cast<stLogonRecord *>(list.RemoveHead());
}

// Socket errors arrive as thrown pointers; a close after a failure must not throw again, so the
// exception is deleted and ignored.
void CloseQuietly(CBlockingSocket &socket) {
  try {
    socket.Close();
  } catch (CBlockingSocketException *e) {
    delete e;
  }
}

// The agent's answer: its type, its payload (malloc'ed; the caller frees it) and its
// length. False, with nothing to free and the connection closed, when no answer came or
// it was empty.
bool ReadAnswer(CDCProtocol &protocol, CBlockingSocket &connection, char &type, char *&payload,
                unsigned long &length) {
  // A failed read, a bad frame and an empty payload all count as no answer; free of a null payload
  // does nothing, so it is freed in every case.
  int got = protocol.Read(connection, type, payload, length);
  if (got < 0 || type == 0 || !payload || length == 0) {
    free(payload);
    payload = nullptr;
    CloseQuietly(connection);
    return false;
  }
  return true;
}

// Whether the agent has closed an idle connection (it holds no data and its end is
// gone); such a connection is opened anew instead of failing the next request.
bool PeerClosed(CBlockingSocket &socket) {
  if (!socket.IsOpen()) return false;
  // A zero time-out only asks whether the socket is readable now. A peek of 0 bytes means an
  // orderly close, and a hard error other than would-block also counts as closed. Pending data
  // means the connection is still alive.
  pollfd p = {socket.getSocket(), POLLIN, 0};
  if (poll(&p, 1, 0) != 1) return false;
  char byte;
  ssize_t n = recv(socket.getSocket(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

char *NewText(const char *data, size_t n) {
  // Allocated with new[] so the callers' lists and stLogonRecord's destructor can free it with
  // delete[].
  char *text = new char[n + 1];
  memcpy(text, data, n);
  text[n] = '\0';
  return text;
}

}  // namespace

CDCServer::~CDCServer() {
  delete[] m_szServer;
  delete[] m_szName;
}

// Locks, sockets and the latch are not copied: the copy starts with closed connections and a clear
// latch.
CDCServer::CDCServer(const CDCServer &other) {
  CopySettings(other);
}

CDCServer &CDCServer::operator=(const CDCServer &other) {
  if (this != &other) CopySettings(other);
  return *this;
}

void CDCServer::CopySettings(const CDCServer &other) {
  SetServer(other.m_szServer);
  SetName(other.m_szName);
  m_marker = other.m_marker;
  m_iPort = other.m_iPort;
  m_checker = other.m_checker;
  m_protocol.SetTimeout(other.m_protocol.GetTimeout());
}

int CDCServer::GetServer(char *buffer) const {
  return CopyOut(m_szServer, buffer);
}

void CDCServer::SetServer(const char *host) {
  // The copy is made before the old text is freed, so a pointer into the current text still reads
  // valid memory.
  char *copy = Dup(host);
  delete[] m_szServer;
  m_szServer = copy;
}

int CDCServer::GetName(char *buffer) const {
  return CopyOut(m_szName, buffer);
}

void CDCServer::SetName(const char *name) {
  char *copy = Dup(name);
  delete[] m_szName;
  m_szName = copy;
}

void CDCServer::SetTimeout(int seconds) {
  m_protocol.SetTimeout(seconds);
}

bool CDCServer::GetUsers(CPtrList &list) {
  CScopedLock lock(m_csList);
  return GetData(CDCProtocol::kUsers, m_sockList, list, "");
}

bool CDCServer::GetGroups(CPtrList &list) {
  CScopedLock lock(m_csList);
  return GetData(CDCProtocol::kGroups, m_sockList, list, "");
}

bool CDCServer::GetUserGroups(const char *user, CPtrList &list) {
  CScopedLock lock(m_csUser);
  return GetData(CDCProtocol::kUserGroups, m_sockUser, list, user ? user : "");
}

bool CDCServer::ConnectLocked(CBlockingSocket &connection, const char *format) {
  try {
    CSockAddr address =
        CBlockingSocket::GetHostByName(m_szServer, static_cast<unsigned short>(m_iPort));
    connection.Create();
    connection.Connect(address, kConnectTimeout);
    return true;
  } catch (CBlockingSocketException *e) {
    // exchange returns the previous value, so only the first failure of an outage is logged; later
    // ones stay silent until ClearLatch.
    if (!m_bError.exchange(true)) syslog(LOG_ERR, format, e->GetMessage(), NameOrEmpty());
    delete e;
    CloseQuietly(connection);
    return false;
  }
}

void CDCServer::ClearLatch(const char *format) {
  // Logs only when the latch was set, so an agent that keeps answering logs nothing per request.
  if (m_bError.exchange(false)) syslog(LOG_ERR, format, NameOrEmpty());
}

bool CDCServer::GetData(char type, CBlockingSocket &connection, CPtrList &list, const char *text) {
  EmptyNames(list);
  if (!text) text = "";
  // Checked first so that a connection the agent dropped while idle is reopened instead of failing
  // the first write.
  if (PeerClosed(connection)) CloseQuietly(connection);
  if (!connection.IsOpen() &&
      !ConnectLocked(connection,
                     "CDCServer::GetData socket error %s while trying to contact Logonwarden %s "))
    return false;
  unsigned long length = strlen(text);
  // A send can still fail on a connection that looked alive. One reconnect and one resend follow;
  // if they fail too, the request fails with the connection closed.
  if (m_protocol.Write(connection, type, text, length) < 1) {
    // The agent may have dropped an idle connection: one fresh attempt.
    CloseQuietly(connection);
    if (!ConnectLocked(
            connection,
            "CDCServer::GetData socket error %s 2 while trying to contact Logonwarden %s "))
      return false;
    if (m_protocol.Write(connection, type, text, length) < 1) {
      CloseQuietly(connection);
      return false;
    }
  }
  char replyType = 0;
  char *payload = nullptr;
  unsigned long replyLength = 0;
  // ReadAnswer closes the connection on failure, so the next request reconnects.
  if (!ReadAnswer(m_protocol, connection, replyType, payload, replyLength)) return false;
  Extract(replyType, payload, replyLength, list);
  free(payload);
  ClearLatch("DCServer::GetData Connection to Logonwarden %s restored");
  return true;
}

void CDCServer::Extract(char, const char *text, unsigned long length, CPtrList &list) {
  if (!text) return;
  // Read once, so one reply is split under a single setting.
  bool removeDomain = g_bRemoveDomain;
  std::string domain;
  bool domainPosition = true;
  // Example: "DOM+a+b++DOM2+c" yields DOM\a, DOM\b and DOM2\c, or a, b and c while domain removal
  // is on; the empty token from "++" puts DOM2 in domain position.
  size_t n = static_cast<size_t>(length);
  size_t start = 0;
  // Using <= lets a trailing '+' reach the end as an empty token, after which the missing '+' ends
  // the loop.
  while (start <= n) {
    const char *plus = static_cast<const char *>(memchr(text + start, '+', n - start));
    size_t end = plus ? static_cast<size_t>(plus - text) : n;
    size_t tokenLength = end - start;
    if (tokenLength == 0) {
      // An empty token between two '+' ("++") puts the next name in domain position;
      // a leading or trailing empty token is only skipped.
      if (start > 0 && plus) domainPosition = true;
    } else if (domainPosition) {
      domain.assign(text + start, tokenLength);
      domainPosition = false;
    } else if (removeDomain) {
      list.AddTail(NewText(text + start, tokenLength));
    } else {
      std::string name = domain + '\\' + std::string(text + start, tokenLength);
      list.AddTail(NewText(name.data(), name.size()));
    }
    if (!plus) break;
    start = end + 1;
  }
}

bool CDCServer::GetNewLogons(uint32_t marker, CBlockingSocket &connection, uint32_t &newMarker,
                             CPtrList &list) {
  EmptyLogons(list);
  if (PeerClosed(connection)) CloseQuietly(connection);
  if (!connection.IsOpen() &&
      !ConnectLocked(connection,
                     "CDCServer::GetNewLogons Socket error %s while trying to get new logons "
                     "from %s"))
    return false;
  // The marker travels least significant byte first.
  char request[4] = {static_cast<char>(marker), static_cast<char>(marker >> 8),
                     static_cast<char>(marker >> 16), static_cast<char>(marker >> 24)};
  // Unlike GetData there is no resend: a failed send closes the connection, and the checker tries
  // again on its next poll.
  if (m_protocol.Write(connection, CDCProtocol::kNewLogons, request, sizeof(request)) < 1) {
    CloseQuietly(connection);
    return false;
  }
  char replyType = 0;
  char *payload = nullptr;
  unsigned long replyLength = 0;
  if (!ReadAnswer(m_protocol, connection, replyType, payload, replyLength)) return false;
  ExtractUserIP(payload, replyLength, newMarker, list);
  free(payload);
  ClearLatch("DCServer::GetNewLogons Connection to Logonwarden %s restored");
  return true;
}

void CDCServer::ExtractUserIP(const char *payload, unsigned long length, uint32_t &newMarker,
                              CPtrList &list) {
  // A payload of 4 bytes or fewer holds no logon, and newMarker keeps the caller's value. The
  // layout is the new marker, most significant byte first, then records made of a name, '+' and 4
  // address bytes.
  if (!payload || length <= 4) return;
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(payload);
  newMarker = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
              (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
  bool removeDomain = g_bRemoveDomain;
  size_t n = static_cast<size_t>(length);
  size_t at = 4;
  while (at < n) {
    const char *plus = static_cast<const char *>(memchr(payload + at, '+', n - at));
    if (!plus) break;
    size_t nameEnd = static_cast<size_t>(plus - payload);
    // A record cut short before its 4 address bytes ends the parse; the records before it are
    // kept.
    if (nameEnd + 1 + 4 > n) break;
    const char *name = payload + at;
    size_t nameLength = nameEnd - at;
    if (removeDomain) {
      // Keeps only what follows the first backslash: DOM\bob becomes bob.
      const char *slash = static_cast<const char *>(memchr(name, '\\', nameLength));
      if (slash) {
        nameLength -= static_cast<size_t>(slash + 1 - name);
        name = slash + 1;
      }
    }
    auto *record = new stLogonRecord;
    record->user = NewText(name, nameLength);
    memcpy(&record->address, payload + nameEnd + 1, 4);  // stays in network order
    list.AddTail(record);
    at = nameEnd + 1 + 4;
  }
}

bool CDCServer::GetUserGroupFromIP(uint32_t address, char *&user, CPtrList &list) {
  EmptyNames(list);
  delete[] user;
  user = nullptr;
  // A fresh connection for each call, so neither of the object's locks is taken.
  CBlockingSocket connection;
  try {
    CSockAddr peer =
        CBlockingSocket::GetHostByName(m_szServer, static_cast<unsigned short>(m_iPort));
    connection.Create();
    connection.Connect(peer, kConnectTimeout);
  } catch (CBlockingSocketException *e) {
    delete e;
    syslog(LOG_ERR, "Socket ERROR in CDCServer::GetGroups");
    return false;
  }
  // The address as a number whose most significant byte is the first octet, sent least
  // significant byte first: w.x.y.z goes out as z y x w.
  const unsigned char *octets = reinterpret_cast<const unsigned char *>(&address);
  char request[4] = {static_cast<char>(octets[3]), static_cast<char>(octets[2]),
                     static_cast<char>(octets[1]), static_cast<char>(octets[0])};
  if (m_protocol.Write(connection, CDCProtocol::kUserAtAddress, request, sizeof(request)) < 1) {
    syslog(LOG_ERR, "Socket ERROR in CDCServer::GetGroups");
    return false;
  }
  char replyType = 0;
  char *payload = nullptr;
  unsigned long replyLength = 0;
  int got = m_protocol.Read(connection, replyType, payload, replyLength);
  if (got < 0) {
    syslog(LOG_ERR, "Socket ERROR in CDCServer::GetGroups");
    return false;
  }
  // A raw reply is not split; only a text reply yields names.
  if (replyType != 0 && payload && !CDCProtocol::IsRawType(replyType))
    Extract(replyType, payload, replyLength, list);
  free(payload);
  if (list.IsEmpty()) return false;
  // The first name is the user, handed to the caller as new[] text; the rest of list holds that
  // user's groups.
  user = static_cast<char *>(list.RemoveHead());
  return true;
}

bool CDCServer::CreateChecker() {
  // Marker 0 makes the new checker's first poll fetch all the logons the agent holds.
  m_marker = 0;
  unsigned long id = 0;
  if (!klv::auth::StartChecker(&id)) {
    m_checker = 0;
    return false;
  }
  m_checker = id;
  return true;
}

void CDCServer::KillChecker() {
  // Once the id is cleared, IsChecker no longer matches the thread; the wake-up lets a sleeping
  // checker see this at once instead of after its interval.
  m_checker = 0;
  m_marker = 0;
  klv::auth::WakeCheckers();
}

bool CDCServer::IsChecker(unsigned long threadId) const {
  // Id 0 stands for no checker, so it never matches.
  return m_checker != 0 && m_checker == threadId;
}

void CDCServer::Destroy() {
  delete[] m_szServer;
  m_szServer = nullptr;
  delete[] m_szName;
  m_szName = nullptr;
  m_iPort = 0;
  m_checker = 0;
  m_marker = 0;
}

bool CDCServer::IsNewGroup(const char *name, CPtrList &list) {
  if (!name) return false;
  // Linear scan with strcmp: the name is new only when no entry equals it, and a null name is
  // never new.
  for (stPtrListNode *pos = list.GetHeadPosition(); pos;) {
    const char *entry = static_cast<const char *>(list.GetNext(pos));
    if (entry && strcmp(entry, name) == 0) return false;
  }
  return true;
}
