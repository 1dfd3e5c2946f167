// CDCServer is one agent on a domain controller: where it listens, its identifier in
// the agent list ("DC" and at least nine digits), the marker of the last logon already
// fetched, the checker thread that polls it, and two connections of its own: one for
// the users and groups lists and one for a user's groups, each with its own lock held
// for a whole request and reply.
//
// The agent list (ListDCServer.h) hands out copies; a copy (operator=) takes the host,
// identifier, marker, port and checker id, and starts with closed connections and a
// clear error latch. Connections close when the object is destroyed.
//
// Lists filled by the lookups receive texts allocated with new[] (names) or
// stLogonRecord objects (new, with a new[] name) that the caller frees; each lookup
// first empties the list it is given, freeing what it held.
#pragma once

#include <stdint.h>

#include <atomic>

#include "auth/agents/DCProtocol.h"
#include "foundation/net/BlockingSocket.h"
#include "foundation/sync/CriticalSection.h"

class CPtrList;

// One logon an agent reported: who works at which client address.
struct stLogonRecord {
  char *user = nullptr;  // new[]
  uint32_t address = 0;  // IPv4, network byte order (as inet_addr gives it)
  stLogonRecord() = default;
  ~stLogonRecord() { delete[] user; }
  stLogonRecord(const stLogonRecord &) = delete;
  stLogonRecord &operator=(const stLogonRecord &) = delete;
};

class CDCServer {
 public:
  // Seconds to wait for a connection to an agent.
  static constexpr int kConnectTimeout = 5;

  CDCServer() = default;
  ~CDCServer();
  CDCServer(const CDCServer &other);
  CDCServer &operator=(const CDCServer &other);

  // Host and identifier: the getters copy the text (empty when unset) into buffer when
  // it is not null and return its length; the setters keep a copy (null clears).
  int GetServer(char *buffer) const;
  void SetServer(const char *host);
  int GetPort() const { return m_iPort; }
  void SetPort(int port) { m_iPort = port; }
  int GetName(char *buffer) const;
  void SetName(const char *name);
  uint32_t GetDCTimer() const { return m_marker; }
  void SetDCTimer(uint32_t marker) { m_marker = marker; }
  unsigned long GetCheckerId() const { return m_checker; }

  // The domains' users, the domains' groups and one user's groups, as names (DOM\name,
  // or name alone while domain removal is on). False when the agent cannot be reached
  // or answers no valid text.
  bool GetUsers(CPtrList &list);
  bool GetGroups(CPtrList &list);
  bool GetUserGroups(const char *user, CPtrList &list);
  // One text request over connection (one of this object's two, whose lock the caller
  // holds). The connection stays open after a success and is closed after a failure.
  bool GetData(char type, CBlockingSocket &connection, CPtrList &list, const char *text);
  // Turns a reply text "DOM+a+b++DOM2+c" into names appended to list.
  static void Extract(char type, const char *text, unsigned long length, CPtrList &list);

  // The logons since marker (0: all) over connection; newMarker receives the agent's
  // new marker when the reply holds one. The list receives stLogonRecord objects.
  bool GetNewLogons(uint32_t marker, CBlockingSocket &connection, uint32_t &newMarker,
                    CPtrList &list);
  static void ExtractUserIP(const char *payload, unsigned long length, uint32_t &newMarker,
                            CPtrList &list);
  // The user at a client address (network byte order) and that user's groups, over a
  // connection of its own. Nothing in the system calls it.
  bool GetUserGroupFromIP(uint32_t address, char *&user, CPtrList &list);

  // Starts this agent's checker thread (marker back to 0); false, and no checker, when
  // the thread cannot be started.
  bool CreateChecker();
  // Forgets the checker (it ends itself after its current poll) and the marker.
  void KillChecker();
  bool IsChecker(unsigned long threadId) const;

  void Destroy();
  static bool IsNewGroup(const char *name, CPtrList &list);
  // The error latch. The checker carries it from one poll's copy to the next, so an
  // outage is logged once however many polls it lasts.
  void SetEstadoError(bool error) { m_bError = error; }
  bool GetEstadoError() const { return m_bError; }

  // Seconds every send and every reply may take (the agent protocol's 300 by default).
  void SetTimeout(int seconds);

 private:
  // Opens connection to the agent; on failure logs format (socket error text, then
  // the identifier) once per outage and leaves the connection closed.
  bool ConnectLocked(CBlockingSocket &connection, const char *format);
  // Logs "restored" with the identifier when the latch was set, and clears it.
  void ClearLatch(const char *format);
  const char *NameOrEmpty() const { return m_szName ? m_szName : ""; }
  void CopySettings(const CDCServer &other);

  CCriticalSection m_csList;
  CBlockingSocket m_sockList KLV_GUARDED_BY(m_csList);
  CCriticalSection m_csUser;
  CBlockingSocket m_sockUser KLV_GUARDED_BY(m_csUser);
  char *m_szServer = nullptr;
  int m_iPort = 0;
  char *m_szName = nullptr;
  CDCProtocol m_protocol;
  unsigned long m_checker = 0;  // thread id of the checker (a pthread_t), 0 for none
  uint32_t m_marker = 0;
  std::atomic<bool> m_bError{false};  // a connection failed and no success followed yet
};
