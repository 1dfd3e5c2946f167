#include "service/provisional/UpdatesNeighbours.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "filter/categories/CategoryFiles.h"
#include "filter/categories/CategorySet.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/sync/CriticalSection.h"
#include "foundation/system/Clock.h"

namespace {

CCriticalSection g_csNeighbours;
std::string g_logDir KLV_GUARDED_BY(g_csNeighbours) = "/tmp";
std::string g_reportsUser KLV_GUARDED_BY(g_csNeighbours);
std::string g_reportsPassword KLV_GUARDED_BY(g_csNeighbours);
std::string g_requestLog KLV_GUARDED_BY(g_csNeighbours);
bool g_crypt KLV_GUARDED_BY(g_csNeighbours) = false;
std::vector<std::string> g_exceptions KLV_GUARDED_BY(g_csNeighbours);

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

void LogUpdates(const char *text) {
  std::string dir;
  {
    CScopedLock lock(g_csNeighbours);
    dir = g_logDir;
  }
  time_t now = KlvNow();
  struct tm t;
  localtime_r(&now, &t);
  char date[64];
  strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y", &t);
  FILE *f = fopen((dir + "/updates.log").c_str(), "a");
  if (!f) return;
  fprintf(f, "[ %s ] %s\n", date, text ? text : "");
  fclose(f);
}

namespace klv::provisional {

bool CheckReportsAccount(const char *user, const char *password) {
  CScopedLock lock(g_csNeighbours);
  return user && password && !g_reportsUser.empty() && g_reportsUser == user &&
         g_reportsPassword == password;
}

int CopyRequestLogBuffer(char *&out) {
  CScopedLock lock(g_csNeighbours);
  if (g_requestLog.empty()) return 0;
  out = new char[g_requestLog.size()];
  memcpy(out, g_requestLog.data(), g_requestLog.size());
  return static_cast<int>(g_requestLog.size());
}

bool CryptReporterProtocol() {
  CScopedLock lock(g_csNeighbours);
  return g_crypt;
}

void AddAuthException(const char *url) {
  CScopedLock lock(g_csNeighbours);
  if (url) g_exceptions.push_back(url);
}

void SetLogDirectory(const std::string &dir) {
  CScopedLock lock(g_csNeighbours);
  g_logDir = dir;
}

void SetReportsAccount(const std::string &user, const std::string &password) {
  CScopedLock lock(g_csNeighbours);
  g_reportsUser = user;
  g_reportsPassword = password;
}

void SetRequestLogBuffer(const std::string &text) {
  CScopedLock lock(g_csNeighbours);
  g_requestLog = text;
}

void SetCryptReporterProtocol(bool on) {
  CScopedLock lock(g_csNeighbours);
  g_crypt = on;
}

std::vector<std::string> AuthExceptions() {
  CScopedLock lock(g_csNeighbours);
  return g_exceptions;
}

}  // namespace klv::provisional
