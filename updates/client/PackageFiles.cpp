#include "updates/client/PackageFiles.h"

#include <string>
#include <utility>

#include "filter/analysis/Analisis.h"
#include "filter/categories/CategoryFiles.h"
#include "foundation/sync/ReadMostlyLock.h"

namespace klv::updates {
namespace {

std::unique_ptr<CAnalisis> ReadAnalyser(const std::string &package, const char *member) {
  std::string p = package;
  auto analyser = std::make_unique<CAnalisis>();
  analyser->LoadFromCRP(&p[0], const_cast<char *>(member));
  return analyser;
}

// Exchanges the analysers in force with content and url.
void SwapAnalysers(std::unique_ptr<CAnalisis> &content, std::unique_ptr<CAnalisis> &url)
    KLV_REQUIRES(klv::filter::g_DecisionTables) {
  CAnalisis *previous = analizador;
  analizador = content.release();
  content.reset(previous);
  previous = analizador_url;
  analizador_url = url.release();
  url.reset(previous);
}

}  // namespace

CPackageTables::CPackageTables() = default;

CPackageTables::~CPackageTables() {
  m_general.Free();
  m_user.Free();
}

bool CPackageTables::Read(const std::string &dir, const CURLDatabaseO &general,
                          const CURLDatabaseO &user) {
  std::string package = dir + "/list.crp";
  std::string userCats = dir + "/categoryuserex.edu";
  std::string userLists = dir + "/%suser.edu";
  if (!LoadCategorySetExFromCRP(package.c_str(), "categoryex.edu", userCats.c_str(), m_set))
    return false;
  if (!general.ReadFromCRP(m_set, package.c_str(), m_general)) return false;
  if (!user.Read(m_set, userLists.c_str(), false, m_user)) return false;
  m_content = ReadAnalyser(package, "multicrp.ana");
  m_url = ReadAnalyser(package, "multiurlcrp.ana");
  return true;
}

void CPackageTables::Install(CCategorySet &set, CURLDatabaseO &general, CURLDatabaseO &user) {
  set.Swap(m_set);
  general.Install(m_general);
  user.Install(m_user);
  SwapAnalysers(m_content, m_url);
}

void LoadAnalysers(const std::string &package) {
  std::unique_ptr<CAnalisis> content = ReadAnalyser(package, "multicrp.ana");
  std::unique_ptr<CAnalisis> url = ReadAnalyser(package, "multiurlcrp.ana");
  {
    CWriteLock tables(klv::filter::g_DecisionTables);
    SwapAnalysers(content, url);
  }
}

}  // namespace klv::updates

bool LoadFilesFromCRP(const char *dir, CCategorySet &set, CURLDatabaseO &general,
                      CURLDatabaseO &user) {
  klv::updates::CPackageTables tables;
  if (!tables.Read(dir ? dir : "", general, user)) return false;
  CWriteLock lock(klv::filter::g_DecisionTables);
  tables.Install(set, general, user);
  return true;
}
