#include "auth/groups/UserGroups.h"

#include <unistd.h>

#include "auth/agents/ListDCServer.h"
#include "auth/directory/ListLDAP.h"
#include "auth/groups/CacheUserAlias.h"
#include "foundation/containers/PtrList.h"
#include "foundation/sync/Thread.h"
#include "foundation/system/Clock.h"
#include "foundation/system/ProgramSettings.h"

CUserGroups g_UserGroups;

namespace {

constexpr unsigned kStoreInterval = 300;

void *UserGroupsThread(void *) {
  for (;;) {
    // sleep may return early on a signal; the store is only an economy, so the
    // interval need not be exact.
    sleep(kStoreInterval);
    klv::auth::StoreUserCaches();
  }
  return nullptr;
}

}  // namespace

void CUserGroups::SetAuthType(eAuthenType type) {
  CScopedLock lock(m_csType);
  m_type = type;
}

eAuthenType CUserGroups::GetAuthType() {
  CScopedLock lock(m_csType);
  return m_type;
}

bool CUserGroups::GetUserGroups(const char *user, CListDCServer &dcs, CListLDAP &ldaps,
                                CPtrList &list) {
  if (CCacheUserGroups::GetUserGroups(user, list, false)) return true;
  // Taken before the lookup: a Clear during it drops the answer from the cache.
  const uint64_t clears = ClearCount();

  // Grace: a stale entry becomes fresh for 300 s more (for the whole time-to-live when
  // that is shorter), so a failing source is asked at most once per 300 s.
  const int64_t ttl = static_cast<int64_t>(GetTTL());
  const int64_t now = static_cast<int64_t>(KlvNow());
  const int64_t revived = ttl >= static_cast<int64_t>(kGrace) ? now - ttl + kGrace : now;
  const bool hadEntry = SetUserTime(user, static_cast<uint32_t>(revived < 0 ? 0 : revived));

  bool found = true;
  switch (GetAuthType()) {
    case AUTHEN_LDAP:
      found = ldaps.GetUserGroups(user, list);
      break;
    case AUTHEN_DCSERVER:
      found = dcs.GetUserGroups(user, list);
      break;
    default:
      break;
  }
  if (!found && hadEntry) return CCacheUserGroups::GetUserGroups(user, list, true);
  // A failed lookup is stored like a stale entry just revived: it is asked again once
  // the grace period has passed, not after a whole time-to-live.
  unsigned long age = 0;
  if (!found && ttl >= static_cast<int64_t>(kGrace)) age = static_cast<unsigned long>(ttl - kGrace);
  AddUserGroups(user, list, age, clears);
  return true;
}

bool StartUserGroups() {
  return CreateThread(nullptr, 0, UserGroupsThread, nullptr, 0, nullptr);
}

namespace klv::auth {

void StoreUserCaches() {
  g_UserGroups.Store(KlvInstallPath("etc/mapping_groups.dat").c_str());
  if (g_CacheUserAlias.GetActive())
    g_CacheUserAlias.Store(KlvInstallPath("etc/mapping_alias.dat").c_str());
}

}  // namespace klv::auth
