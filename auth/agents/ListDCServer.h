// CListDCServer holds the configured domain-controller agents in the order of
// dcserver.conf, which is the order in which they are asked. Its one object,
// g_DCServers, is filled by LoadDC (DCServerFiles.h) at start-up and reload and edited
// by the agent pages.
//
// The list owns its CDCServer objects and never lends them out: GetDC and GetAt return
// new copies that the caller deletes, and every lookup runs on such a copy, with
// connections of its own.
// Thread-safe: m_cs guards the list, the checkers-on flag and the identifier counter. It
// is held while copies are made and while markers and checker ids change; the one
// network exchange under it is GetUserGroupFromIP, which nothing in the system calls.
// Lock order: m_cs before the wake-up lock of the checkers (CheckerProc.h).
#pragma once

#include <stdint.h>

#include <atomic>

#include "auth/agents/DCServer.h"
#include "foundation/containers/PtrList.h"
#include "foundation/sync/CriticalSection.h"

class CListDCServer {
 public:
  CListDCServer() = default;
  ~CListDCServer();
  CListDCServer(const CListDCServer &) = delete;
  CListDCServer &operator=(const CListDCServer &) = delete;

  // Deletes every agent.
  void Clear();
  // A new identifier "DC%09d" that no agent bears (new[], 20 bytes; caller deletes).
  char *GetNewDCName();
  // Appends a copy; while checkers are on, the copy's checker is started.
  void AddDC(const CDCServer &server);
  // Copy of the first agent with that identifier, or null.
  CDCServer *GetDC(const char *name);
  // Copy of the agent whose checker thread has that id, or null.
  CDCServer *GetDCByChecker(unsigned long threadId);
  CDCServer *GetDC(unsigned long threadId) { return GetDCByChecker(threadId); }
  void DelDC(const char *name);
  int GetSize() const { return m_nSize; }
  // Copy of the agent at index, or null when out of range.
  CDCServer *GetAt(int index);
  // Moves an agent one place towards the front (up) or the back.
  void MoveDC(const char *name, bool up);
  // The agent with that identifier takes server's settings (a copy is appended when
  // none has it); while checkers are on, server first gets a checker of its own.
  void ModifyDC(const char *name, CDCServer &server);

  // Every agent's users or groups. One agent: its list as it comes. Several: merged,
  // without duplicates, from the greatest name to the smallest (byte order).
  void GetUsers(CPtrList &list);
  void GetGroups(CPtrList &list);
  // The groups of user from the first agent that answers.
  bool GetUserGroups(const char *user, CPtrList &list);
  bool GetUserGroupFromIP(uint32_t address, char *&user, CPtrList &list);

  // Turns the checker threads on or off (Algorithms of the agents: on starts one per
  // agent, off forgets them all, on while on restarts every marker). False when a
  // checker could not be started.
  bool InitCheckers(bool on);
  bool CheckersOn();
  // The agent whose checker that thread is takes the marker, unless the markers were
  // reset since the checker read TimerResets (resets) before its poll: that poll's
  // marker may predate the reset, and the next poll must fetch all logons.
  void SetCheckerTimer(unsigned long threadId, uint32_t marker, uint64_t resets);
  // Counts ResetTimers and InitCheckers(true) while on.
  uint64_t TimerResets();
  // Every checker fetches all logons at its next poll.
  void ResetTimers();

 private:
  void ClearLocked() KLV_REQUIRES(m_cs);
  stPtrListNode *FindLocked(const char *name) KLV_REQUIRES(m_cs);
  void GetNames(bool users, CPtrList &list);
  void ResetTimersLocked() KLV_REQUIRES(m_cs);

  CCriticalSection m_cs;
  CPtrList m_list KLV_GUARDED_BY(m_cs);  // of CDCServer*, owned
  std::atomic<int> m_nSize{0};           // written under m_cs, read without it
  bool m_bCheckers KLV_GUARDED_BY(m_cs) = false;
  uint64_t m_timerResets KLV_GUARDED_BY(m_cs) = 0;
  static int32_t m_iInd;  // next identifier number; starts at the first use's time
};

extern CListDCServer g_DCServers;
