#include "service/provisional/UpdatesNeighbours.h"

#include "foundation/sync/CriticalSection.h"

namespace {

CCriticalSection g_csNeighbours;
std::string g_reportsUser KLV_GUARDED_BY(g_csNeighbours);
std::string g_reportsPassword KLV_GUARDED_BY(g_csNeighbours);
std::vector<std::string> g_exceptions KLV_GUARDED_BY(g_csNeighbours);

}  // namespace

namespace klv::provisional {

bool CheckReportsAccount(const char *user, const char *password) {
  CScopedLock lock(g_csNeighbours);
  return user && password && !g_reportsUser.empty() && g_reportsUser == user &&
         g_reportsPassword == password;
}

void AddAuthException(const char *url) {
  CScopedLock lock(g_csNeighbours);
  if (url && g_exceptions.size() < 1000) g_exceptions.push_back(url);
}

std::vector<std::string> AuthExceptions() {
  CScopedLock lock(g_csNeighbours);
  return g_exceptions;
}

void SetReportsAccount(const std::string &user, const std::string &password) {
  CScopedLock lock(g_csNeighbours);
  g_reportsUser = user;
  g_reportsPassword = password;
}

}  // namespace klv::provisional
