#include "auth/agents/ListDCServer.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <memory>

#include "auth/agents/CheckerProc.h"
#include "foundation/containers/ListStr.h"
#include "foundation/system/Clock.h"

CListDCServer g_DCServers;

int32_t CListDCServer::m_iInd = 0;

namespace {

void EmptyNames(CPtrList &list) {
  while (!list.IsEmpty()) delete[] static_cast<char *>(list.RemoveHead());
}

bool SameName(const CDCServer *server, const char *name) {
  if (!name) return false;
  int n = server->GetName(nullptr);
  std::unique_ptr<char[]> own(new char[n + 1]);
  server->GetName(own.get());
  return strcmp(own.get(), name) == 0;
}

}  // namespace

CListDCServer::~CListDCServer() {
  CScopedLock lock(m_cs);
  ClearLocked();
}

void CListDCServer::Clear() {
  CScopedLock lock(m_cs);
  ClearLocked();
}

void CListDCServer::ClearLocked() {
  while (!m_list.IsEmpty()) delete static_cast<CDCServer *>(m_list.RemoveHead());
  m_nSize = 0;
}

stPtrListNode *CListDCServer::FindLocked(const char *name) {
  for (stPtrListNode *pos = m_list.GetHeadPosition(); pos; pos = pos->next)
    if (SameName(static_cast<CDCServer *>(m_list.GetAt(pos)), name)) return pos;
  return nullptr;
}

char *CListDCServer::GetNewDCName() {
  CScopedLock lock(m_cs);
  char *name = new char[20];
  for (;;) {
    if (m_iInd <= 0) {
      time_t now = KlvNow();
      m_iInd = now > 0 && now < INT32_MAX ? static_cast<int32_t>(now) : 1;
    }
    snprintf(name, 20, "DC%09d", static_cast<int>(m_iInd));
    m_iInd = m_iInd == INT32_MAX ? 1 : m_iInd + 1;
    if (!FindLocked(name)) return name;
  }
}

void CListDCServer::AddDC(const CDCServer &server) {
  CScopedLock lock(m_cs);
  auto *copy = new CDCServer(server);
  m_list.AddTail(copy);
  m_nSize = m_list.GetCount();
  if (m_bCheckers) copy->CreateChecker();
}

CDCServer *CListDCServer::GetDC(const char *name) {
  CScopedLock lock(m_cs);
  stPtrListNode *pos = FindLocked(name);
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
  m_list.RemoveAt(pos);
  m_nSize = m_list.GetCount();
  server->KillChecker();
  delete server;
}

CDCServer *CListDCServer::GetAt(int index) {
  CScopedLock lock(m_cs);
  if (index < 0 || index >= m_list.GetCount()) return nullptr;
  stPtrListNode *pos = m_list.GetHeadPosition();
  for (int i = 0; i < index; ++i) pos = pos->next;
  return new CDCServer(*static_cast<CDCServer *>(m_list.GetAt(pos)));
}

void CListDCServer::MoveDC(const char *name, bool up) {
  CScopedLock lock(m_cs);
  if (m_list.GetCount() < 2) return;
  stPtrListNode *pos = FindLocked(name);
  if (!pos) return;
  stPtrListNode *other = up ? pos->prev : pos->next;
  if (!other) return;
  void *element = m_list.GetAt(pos);
  m_list.SetAt(pos, m_list.GetAt(other));
  m_list.SetAt(other, element);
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
    m_list.AddTail(new CDCServer(server));
    m_nSize = m_list.GetCount();
  }
}

void CListDCServer::GetNames(bool users, CPtrList &list) {
  if (GetSize() == 1) {
    std::unique_ptr<CDCServer> only(GetAt(0));
    if (only) {
      if (users)
        only->GetUsers(list);
      else
        only->GetGroups(list);
      return;
    }
  }
  EmptyNames(list);
  ListStr merged;
  CPtrList names;
  for (int i = 0;; ++i) {
    std::unique_ptr<CDCServer> server(GetAt(i));
    if (!server) break;
    bool ok = users ? server->GetUsers(names) : server->GetGroups(names);
    if (ok) {
      for (stPtrListNode *pos = names.GetHeadPosition(); pos;)
        merged.Append(1, static_cast<const char *>(names.GetNext(pos)));
    }
    EmptyNames(names);
  }
  // Sorted by bytes, each name once; handed out from the greatest to the smallest.
  merged.sort(1, 0);
  char name[256];
  for (int i = merged.GetSize() - 1; i >= 0; --i) {
    if (!merged.GetAt(i, name, sizeof(name))) continue;
    size_t n = strlen(name);
    char *copy = new char[n + 1];
    memcpy(copy, name, n + 1);
    list.AddTail(copy);
  }
}

void CListDCServer::GetUsers(CPtrList &list) {
  GetNames(true, list);
}

void CListDCServer::GetGroups(CPtrList &list) {
  GetNames(false, list);
}

bool CListDCServer::GetUserGroups(const char *user, CPtrList &list) {
  for (int i = 0;; ++i) {
    std::unique_ptr<CDCServer> server(GetAt(i));
    if (!server) return false;
    if (server->GetUserGroups(user, list)) return true;
  }
}

bool CListDCServer::GetUserGroupFromIP(uint32_t address, char *&user, CPtrList &list) {
  CScopedLock lock(m_cs);
  for (stPtrListNode *pos = m_list.GetHeadPosition(); pos; pos = pos->next) {
    auto *server = static_cast<CDCServer *>(m_list.GetAt(pos));
    if (server->GetUserGroupFromIP(address, user, list)) return true;
  }
  in_addr a;
  a.s_addr = address;
  char text[INET_ADDRSTRLEN] = "";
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
  if (on) {
    for (stPtrListNode *pos = m_list.GetHeadPosition(); pos; pos = pos->next)
      static_cast<CDCServer *>(m_list.GetAt(pos))->SetDCTimer(0);
  }
  return true;
}

bool CListDCServer::CheckersOn() {
  CScopedLock lock(m_cs);
  return m_bCheckers;
}

void CListDCServer::SetCheckerTimer(unsigned long threadId, uint32_t marker) {
  CScopedLock lock(m_cs);
  for (stPtrListNode *pos = m_list.GetHeadPosition(); pos; pos = pos->next) {
    auto *server = static_cast<CDCServer *>(m_list.GetAt(pos));
    if (server->IsChecker(threadId)) {
      server->SetDCTimer(marker);
      return;
    }
  }
}

void CListDCServer::ResetTimers() {
  CScopedLock lock(m_cs);
  for (stPtrListNode *pos = m_list.GetHeadPosition(); pos; pos = pos->next)
    static_cast<CDCServer *>(m_list.GetAt(pos))->SetDCTimer(0);
}
