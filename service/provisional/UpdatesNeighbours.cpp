/*
 * Keeps one reports account in file-local strings under a single lock. SetReportsAccount replaces
 * the account, and CheckReportsAccount compares against it.
 */
#include "service/provisional/UpdatesNeighbours.h"

#include "foundation/sync/CriticalSection.h"

namespace {

CCriticalSection g_csNeighbours;
std::string g_reportsUser KLV_GUARDED_BY(g_csNeighbours);
std::string g_reportsPassword KLV_GUARDED_BY(g_csNeighbours);

}  // namespace

namespace klv::provisional {

bool CheckReportsAccount(const char *user, const char *password) {
  CScopedLock lock(g_csNeighbours);
  // While the stored user is empty no account passes, which holds before any set call. Null
  // arguments fail, and the comparison is exact and case-sensitive.
  return user && password && !g_reportsUser.empty() && g_reportsUser == user &&
         g_reportsPassword == password;
}

void SetReportsAccount(const std::string &user, const std::string &password) {
  CScopedLock lock(g_csNeighbours);
  g_reportsUser = user;
  g_reportsPassword = password;
}

}  // namespace klv::provisional
