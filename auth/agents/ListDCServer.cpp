/*
 * Keeps the owned CDCServer agents in a pointer list under m_cs and hands out only copies. Adds,
 * edits and deletions start or kill the agents' checker threads while the checkers flag is on.
 * m_timerResets numbers each marker reset, so SetCheckerTimer can drop a poll result that began
 * before a reset. m_nSize is rewritten after every change to the list so that GetSize can read it
 * without the lock.
 */
#include "auth/agents/ListDCServer.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <memory>

#include "auth/agents/CheckerProc.h"
#include "auth/directory/ServerList.h"

CListDCServer g_DCServers;

int32_t CListDCServer::m_iInd = 0;

CListDCServer::~CListDCServer() {
  CScopedLock lock(m_cs);
  ClearLocked();
}

void CListDCServer::Clear() {
  CScopedLock lock(m_cs);
  ClearLocked();
}

void CListDCServer::ClearLocked() {
  klv::auth::DeleteSources<CDCServer>(m_list);
  m_nSize = 0;
}

stPtrListNode *CListDCServer::FindLocked(const char *name) {
  return klv::auth::FindSource<CDCServer>(m_list, name);
}

char *CListDCServer::GetNewDCName() {
  CScopedLock lock(m_cs);
  return klv::auth::NewSourceName<CDCServer>(m_list, "DC", m_iInd);
}

void CListDCServer::AddDC(const CDCServer &server) {
  CScopedLock lock(m_cs);
  // The list keeps its own copy, and the caller's object stays with the caller.
  auto *copy = new CDCServer(server);
  m_list.AddTail(copy);
  m_nSize = m_list.GetCount();
  // The checker starts only once the copy is in the list and the lock is still held, so it can
  // find itself when it runs.
  if (m_bCheckers) copy->CreateChecker();
}

CDCServer *CListDCServer::GetDC(const char *name) {
  CScopedLock lock(m_cs);
  stPtrListNode *pos = FindLocked(name);
  // The returned copy is made under the lock and belongs to the caller.
  return pos ? new CDCServer(*static_cast<CDCServer *>(m_list.GetAt(pos))) : nullptr;
}

CDCServer *CListDCServer::GetDCByChecker(unsigned long threadId) {
  CScopedLock lock(m_cs);
  for (stPtrListNode *pos = m_list.GetHeadPosition(); pos; pos = pos->next) {
    auto *server = static_cast<CDCServer *>(m_list.GetAt(pos));
    if (server->IsChecker(threadId)) return new CDCServer(*server);
  }
  return nullptr;
}

void CListDCServer::DelDC(const char *name) {
  CScopedLock lock(m_cs);
  stPtrListNode *pos = FindLocked(name);
  if (!pos) return;
  auto *server = static_cast<CDCServer *>(m_list.GetAt(pos));
  // The agent leaves the list before its checker is killed, so that checker no longer finds
  // itself.
  m_list.RemoveAt(pos);
  m_nSize = m_list.GetCount();
  server->KillChecker();
  delete server;
}

CDCServer *CListDCServer::GetAt(int index) {
  CScopedLock lock(m_cs);
  return klv::auth::CopySourceAt<CDCServer>(m_list, index);
}

void CListDCServer::MoveDC(const char *name, bool up) {
  CScopedLock lock(m_cs);
  klv::auth::MoveSource<CDCServer>(m_list, name, up);
}

void CListDCServer::ModifyDC(const char *name, CDCServer &server) {
  // The new checker looks itself up in the list as soon as it runs; holding the lock
  // until the list carries its id keeps it from ending at once.
  CScopedLock lock(m_cs);
  if (m_bCheckers) server.CreateChecker();
  stPtrListNode *pos = FindLocked(name);
  if (pos) {
    auto *stored = static_cast<CDCServer *>(m_list.GetAt(pos));
    unsigned long oldChecker = stored->GetCheckerId();
    *stored = server;
    // The old checker no longer finds itself; wake it so that it ends now.
    if (oldChecker != stored->GetCheckerId()) klv::auth::WakeCheckers();
  } else {
    // When no agent has the name, the appended copy carries whatever checker was just started on
    // server.
    m_list.AddTail(new CDCServer(server));
    m_nSize = m_list.GetCount();
  }
}

void CListDCServer::GetNames(bool users, CPtrList &list) {
  klv::auth::MergeSourceNames<CDCServer>(*this, list, [users](CDCServer &server, CPtrList &names) {
    return users ? server.GetUsers(names) : server.GetGroups(names);
  });
}

void CListDCServer::GetUsers(CPtrList &list) {
  GetNames(true, list);
}

void CListDCServer::GetGroups(CPtrList &list) {
  GetNames(false, list);
}

bool CListDCServer::GetUserGroups(const char *user, CPtrList &list) {
  return klv::auth::FirstUserGroups<CDCServer>(*this, user, list);
}

bool CListDCServer::GetUserGroupFromIP(uint32_t address, char *&user, CPtrList &list) {
  CScopedLock lock(m_cs);
  for (stPtrListNode *pos = m_list.GetHeadPosition(); pos; pos = pos->next) {
    auto *server = static_cast<CDCServer *>(m_list.GetAt(pos));
    // Agents are asked in list order, and the first that answers fills user and list.
    if (server->GetUserGroupFromIP(address, user, list)) return true;
  }
  in_addr a;
  a.s_addr = address;
  char text[INET_ADDRSTRLEN] = "";
  // address is used directly as an s_addr, that is, in network byte order; if the conversion
  // fails, the logged text stays empty.
  inet_ntop(AF_INET, &a, text, sizeof(text));
  syslog(LOG_ERR, "CListDCServer::GetUserGroupsFromIP no info received for IP %s\n", text);
  return false;
}

bool CListDCServer::InitCheckers(bool on) {
  CScopedLock lock(m_cs);
  if (on != m_bCheckers) {
    bool ok = true;
    if (on) {
      for (stPtrListNode *pos = m_list.GetHeadPosition(); pos; pos = pos->next)
        if (!static_cast<CDCServer *>(m_list.GetAt(pos))->CreateChecker()) {
          ok = false;
          break;
        }
    } else {
      for (stPtrListNode *pos = m_list.GetHeadPosition(); pos; pos = pos->next)
        static_cast<CDCServer *>(m_list.GetAt(pos))->KillChecker();
    }
    m_bCheckers = on;
    return ok;
  }
  // Asking for on while already on restarts every marker instead, and asking for off while already
  // off does nothing.
  if (on) ResetTimersLocked();
  return true;
}

bool CListDCServer::CheckersOn() {
  CScopedLock lock(m_cs);
  return m_bCheckers;
}

void CListDCServer::SetCheckerTimer(unsigned long threadId, uint32_t marker, uint64_t resets) {
  CScopedLock lock(m_cs);
  // A stale count means a reset happened after the checker began its poll. For example, the
  // checker read 5 and a reset made it 6, so this marker is dropped and the next poll fetches
  // everything.
  if (resets != m_timerResets) return;
  for (stPtrListNode *pos = m_list.GetHeadPosition(); pos; pos = pos->next) {
    auto *server = static_cast<CDCServer *>(m_list.GetAt(pos));
    if (server->IsChecker(threadId)) {
      server->SetDCTimer(marker);
      return;
    }
  }
}

uint64_t CListDCServer::TimerResets() {
  CScopedLock lock(m_cs);
  return m_timerResets;
}

void CListDCServer::ResetTimers() {
  CScopedLock lock(m_cs);
  ResetTimersLocked();
}

void CListDCServer::ResetTimersLocked() {
  // The count rises before the markers go to 0, both under the lock, so any checker holding the
  // old count loses its next SetCheckerTimer.
  ++m_timerResets;
  for (stPtrListNode *pos = m_list.GetHeadPosition(); pos; pos = pos->next)
    static_cast<CDCServer *>(m_list.GetAt(pos))->SetDCTimer(0);
}
