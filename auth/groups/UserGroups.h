// CUserGroups gives the decision service the groups of a request's user: from the cache
// (CCacheUserGroups) while the user's entry is fresh, else from the directory servers
// (identification type 1) or the domain-controller agents (type 2). When the source
// fails, a stale entry is served 300 s more at a time; a user without an entry whose
// lookup failed is asked again after those 300 s, not after a whole time-to-live.
// Its one object, g_UserGroups, is loaded from etc/mapping_groups.dat at start-up and
// stored by a writer thread every 300 s (StartUserGroups) and by the daemon's Exit.
//
// Thread-safe: the cache's lock is held only inside each cache operation, and m_csType
// only while the source type is read or set; the lookups run without any lock, so a
// slow directory delays only the request that asked; an answer that comes after a
// Clear is handed to that request but not cached. The two locks are never held
// together.
#pragma once

#include "auth/groups/CacheUserGroups.h"
#include "auth/sessions/Authen.h"

class CListDCServer;
class CListLDAP;

class CUserGroups : public CCacheUserGroups {
 public:
  // Seconds a stale entry is served again while its source fails.
  static constexpr unsigned long kGrace = 300;

  CUserGroups() = default;
  ~CUserGroups() override = default;

  // The source of groups (the identification type of authen.conf).
  void SetAuthType(eAuthenType type);
  eAuthenType GetAuthType();
  // Empties list, then fills it with user's groups (new[] texts the caller deletes).
  // True but for a null user or exhausted memory; the caller need not look.
  bool GetUserGroups(const char *user, CListDCServer &dcs, CListLDAP &ldaps, CPtrList &list);

 private:
  CCriticalSection m_csType;
  eAuthenType m_type KLV_GUARDED_BY(m_csType) = AUTHEN_KLVPROXY;
};

extern CUserGroups g_UserGroups;

// Starts the writer thread (detached, on the shared thread attributes): every 300 s it
// stores the group cache and, while alias lookups are on, the alias cache. False when
// the thread cannot be started.
bool StartUserGroups();

namespace klv::auth {
// One round of the writer thread: stores g_UserGroups into etc/mapping_groups.dat and,
// while alias lookups are on, g_CacheUserAlias into etc/mapping_alias.dat.
void StoreUserCaches();
}  // namespace klv::auth
