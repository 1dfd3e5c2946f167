// The installed package files/list.crp read into new decision tables, as start-up, the
// reload, the update client, the consolidation and the user-category pages read it. The
// tables are read into fresh objects while those in force go on deciding, and put in force
// with the other decision tables in one exchange (filter/rules/DecisionTables.h). The caller
// of a read of the installed package holds a change of the decision tables, which
// serialises every rewrite of the package.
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
  // databases in force: the new general database takes general's settings (the domain
  // search), the new user database is a NewUserDatabase. False at the first failure,
  // logged by the loader that failed.
  bool Read(const std::string &dir, const CURLDatabaseO &general, const CURLDatabaseO &user);
  const CCategorySet &Categories() const { return *m_set; }
  const std::shared_ptr<CCategorySet> &CategoriesShared() const { return m_set; }
  // Moves the tables read into next (its categories, general and user databases and
  // analysers); the object is empty afterwards.
  void PutInto(klv::filter::CTableSet &next);

 private:
  std::shared_ptr<CCategorySet> m_set;
  std::shared_ptr<CURLDatabaseO> m_general, m_user;
  std::shared_ptr<CAnalisis> m_content, m_url;
};

// The content and URL analysers of a package (members multicrp.ana and multiurlcrp.ana);
// an analyser whose member cannot be read is empty.
void ReadAnalysers(const std::string &package, std::shared_ptr<CAnalisis> &content,
                   std::shared_ptr<CAnalisis> &url);

// A new, empty database for the administrator's lists: it grows in small steps and keeps
// '*' expressions.
std::shared_ptr<CURLDatabaseO> NewUserDatabase();

}  // namespace klv::updates
