#include "service/provisional/UpdatesNeighbours.h"

#include "filter/categories/CategoryFiles.h"
#include "filter/categories/CategorySet.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/sync/CriticalSection.h"

namespace {

CCriticalSection g_csNeighbours;
std::string g_reportsUser KLV_GUARDED_BY(g_csNeighbours);
std::string g_reportsPassword KLV_GUARDED_BY(g_csNeighbours);

}  // namespace

bool LoadFilesFromCRP(const char *directory, CCategorySet &set, CURLDatabaseO &general,
                      CURLDatabaseO &user) {
  std::string dir = directory ? directory : ".";
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::string package = dir + "list.crp";
  if (!LoadCategorySetExFromCRP(package.c_str(), "categoryex.edu",
                                (dir + "categoryuserex.edu").c_str(), set))
    return false;
  if (!LoadURLDatabaseOFromCRP(set, package.c_str(), general)) return false;
  return LoadURLDatabaseO(set, (dir + "%suser.edu").c_str(), user);
}

namespace klv::provisional {

bool CheckReportsAccount(const char *user, const char *password) {
  CScopedLock lock(g_csNeighbours);
  return user && password && !g_reportsUser.empty() && g_reportsUser == user &&
         g_reportsPassword == password;
}

void SetReportsAccount(const std::string &user, const std::string &password) {
  CScopedLock lock(g_csNeighbours);
  g_reportsUser = user;
  g_reportsPassword = password;
}

}  // namespace klv::provisional
