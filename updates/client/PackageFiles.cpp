/*
 * Reads the package's category set, general database, user lists and analysers into fresh objects
 * that CPackageTables keeps until PutInto moves them into a table set. The category set is read
 * first because both database reads are made against it. Members are assigned only after every
 * read that can fail has succeeded, so a failed Read leaves the object as it was.
 */
#include "updates/client/PackageFiles.h"

#include <string>
#include <utility>

#include "filter/analysis/Analisis.h"
#include "filter/categories/CategoryFiles.h"

namespace klv::updates {
namespace {

std::shared_ptr<CAnalisis> ReadAnalyser(const std::string &package, const char *member) {
  std::string p = package;
  auto analyser = std::make_shared<CAnalisis>();
  // LoadFromCRP takes non-const char pointers, so the package path is copied into p and the
  // caller's string is left untouched.
  analyser->LoadFromCRP(&p[0], const_cast<char *>(member));
  return analyser;
}

// db (not shared yet) with the lists read.
std::shared_ptr<CURLDatabaseO> Installed(CURLDatabaseO::CLoaded &loaded,
                                         std::shared_ptr<CURLDatabaseO> db) {
  db->Install(loaded);
  // Once its lists are installed into db, the loaded data is freed.
  loaded.Free();
  return db;
}

}  // namespace

CPackageTables::CPackageTables() = default;

CPackageTables::~CPackageTables() = default;

bool CPackageTables::Read(const std::string &dir, const CURLDatabaseO &general,
                          const CURLDatabaseO &user) {
  std::string package = dir + "/list.crp";
  std::string userCats = dir + "/categoryuserex.edu";
  std::string userLists = dir + "/%suser.edu";
  auto set = std::make_shared<CCategorySet>();
  if (!LoadCategorySetExFromCRP(package.c_str(), "categoryex.edu", userCats.c_str(), *set))
    return false;
  CURLDatabaseO::CLoaded readGeneral, readUser;
  if (!general.ReadFromCRP(*set, package.c_str(), readGeneral)) return false;
  if (!user.Read(*set, userLists.c_str(), false, readUser)) {
    // Nothing has installed the general lists yet, so they are freed here before the failure
    // returns.
    readGeneral.Free();
    return false;
  }
  // A new database is built rather than reloading the one in force, which goes on deciding until
  // the exchange.
  auto newGeneral = std::make_shared<CURLDatabaseO>();
  newGeneral->TakeSettings(general);
  m_general = Installed(readGeneral, std::move(newGeneral));
  m_user = Installed(readUser, NewUserDatabase());
  ReadAnalysers(package, m_content, m_url);
  m_set = std::move(set);
  return true;
}

void CPackageTables::PutInto(klv::filter::CTableSet &next) {
  next.categories = std::move(m_set);
  next.general = std::move(m_general);
  next.user = std::move(m_user);
  next.content = std::move(m_content);
  next.url = std::move(m_url);
}

void ReadAnalysers(const std::string &package, std::shared_ptr<CAnalisis> &content,
                   std::shared_ptr<CAnalisis> &url) {
  content = ReadAnalyser(package, "multicrp.ana");
  url = ReadAnalyser(package, "multiurlcrp.ana");
}

std::shared_ptr<CURLDatabaseO> NewUserDatabase() {
  auto db = std::make_shared<CURLDatabaseO>();
  db->GetList().setIncrem(1000, 100);
  db->SetExpressionsStatus(true);
  return db;
}

}  // namespace klv::updates
