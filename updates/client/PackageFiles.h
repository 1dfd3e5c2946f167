// The installed package files/list.crp loaded into the engine's objects, as start-up,
// the reload, the update client, the consolidation and the user-category pages load it.
// Its tables are decision tables (filter/rules/DecisionTables.h): they are read into fresh
// objects while those in force go on deciding, and put in force under the write side of
// klv::filter::g_DecisionTables. The caller of a reload of the installed package holds the
// database-writer lock (DatabaseWriter.h).
#pragma once

#include <memory>
#include <string>

#include "filter/categories/CategorySet.h"
#include "filter/rules/DecisionTables.h"
#include "filter/urldb/URLDatabaseO.h"

class CAnalisis;

namespace klv::updates {

// The decision tables of a package read and not yet in force: the category set (with the
// user categories of "<dir>/categoryuserex.edu"), the general URL database and the
// analysers of "<dir>/list.crp", and the administrator's lists "<dir>/<name>user.edu".
// Rules and the priority order that go with them are read against Categories().
class CPackageTables {
 public:
  CPackageTables();
  ~CPackageTables();
  CPackageTables(const CPackageTables &) = delete;
  CPackageTables &operator=(const CPackageTables &) = delete;

  // dir is the files/ folder (a trailing slash does no harm); general and user are the
  // databases the lists are meant for (their settings carry over). False at the first
  // failure, logged by the loader that failed.
  bool Read(const std::string &dir, const CURLDatabaseO &general, const CURLDatabaseO &user);
  const CCategorySet &Categories() const { return m_set; }
  // Exchanges the tables read with set, general, user and the analysers in force. The
  // object then holds the tables that were in force: destroy it after the lock is released.
  void Install(CCategorySet &set, CURLDatabaseO &general, CURLDatabaseO &user)
      KLV_REQUIRES(klv::filter::g_DecisionTables);

 private:
  CCategorySet m_set;
  CURLDatabaseO::CLoaded m_general, m_user;
  std::unique_ptr<CAnalisis> m_content, m_url;
};

// Builds the content and URL analysers of the package (members multicrp.ana and
// multiurlcrp.ana) and puts both in force at once.
void LoadAnalysers(const std::string &package);

}  // namespace klv::updates

// Reads the package tables of dir (CPackageTables::Read) and puts them in force under the
// decision tables' write side. False at the first failure, nothing changed then.
bool LoadFilesFromCRP(const char *dir, CCategorySet &set, CURLDatabaseO &general,
                      CURLDatabaseO &user);
