#include "updates/client/PackageFiles.h"

#include <string>

#include "filter/analysis/Analisis.h"
#include "filter/categories/CategoryFiles.h"
#include "filter/categories/CategorySet.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/sync/ReadMostlyLock.h"

namespace klv::updates {

void LoadAnalysers(const std::string &package) {
  std::string p = package;
  CAnalisis *content = new CAnalisis;
  content->LoadFromCRP(&p[0], const_cast<char *>("multicrp.ana"));
  CAnalisis *url = new CAnalisis;
  url->LoadFromCRP(&p[0], const_cast<char *>("multiurlcrp.ana"));
  CAnalisis *oldContent, *oldUrl;
  {
    CWriteLock lock(analisis_access);
    oldContent = analizador;
    analizador = content;
  }
  delete oldContent;
  {
    CWriteLock lock(analisis_access);
    oldUrl = analizador_url;
    analizador_url = url;
  }
  delete oldUrl;
}

}  // namespace klv::updates

bool LoadFilesFromCRP(const char *dir, CCategorySet &set, CURLDatabaseO &general,
                      CURLDatabaseO &user) {
  std::string base = dir ? dir : "";
  std::string package = base + "/list.crp";
  std::string userCats = base + "/categoryuserex.edu";
  std::string userLists = base + "/%suser.edu";
  if (!LoadCategorySetExFromCRP(package.c_str(), "categoryex.edu", userCats.c_str(), set))
    return false;
  if (!LoadURLDatabaseOFromCRP(set, package.c_str(), general)) return false;
  if (!LoadURLDatabaseO(set, userLists.c_str(), user)) return false;
  klv::updates::LoadAnalysers(package);
  return true;
}
