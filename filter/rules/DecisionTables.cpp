#include "filter/rules/DecisionTables.h"

#include <utility>

#include "filter/categories/CategorySet.h"
#include "filter/categories/FileSet.h"
#include "filter/rules/Perfiles.h"
#include "filter/urldb/URLDatabaseO.h"

namespace klv::filter {

CDecisionTables::CDecisionTables() : m_current(Completed(CTableSet())) {}

CDecisionTables::~CDecisionTables() = default;

std::shared_ptr<const CTableSet> CDecisionTables::Completed(CTableSet next) {
  if (!next.categories) next.categories = std::make_shared<CCategorySet>();
  if (!next.priority) next.priority = std::make_shared<CCategorySet>();
  for (std::shared_ptr<CURLDatabaseO> *db : {&next.general, &next.exceptions, &next.user})
    if (!*db) *db = std::make_shared<CURLDatabaseO>();
  if (!next.fileTypes) next.fileTypes = std::make_shared<CFileSet>();
  if (!next.rules) next.rules = std::make_shared<CPerfiles>(next.categories);
  return std::make_shared<const CTableSet>(std::move(next));
}

std::shared_ptr<const CTableSet> CDecisionTables::Snapshot() const {
  CReadLock lock(m_lock);
  return m_current;
}

CDecisionTables::CChange::CChange(CDecisionTables &tables) : m_tables(tables) {
  m_tables.m_changeCs.Lock();
}

CDecisionTables::CChange::~CChange() {
  m_tables.m_changeCs.Unlock();
}

const CTableSet &CDecisionTables::CChange::Current() const KLV_NO_THREAD_SAFETY_ANALYSIS {
  // Only Install, under the change lock this change holds, writes m_current.
  return *m_tables.m_current;
}

void CDecisionTables::CChange::Install(CTableSet next) {
  std::shared_ptr<const CTableSet> set = Completed(std::move(next));
  {
    CWriteLock lock(m_tables.m_lock);
    m_tables.m_current.swap(set);
  }
  // set now holds the replaced tables: every decision that read them has left, so they go
  // here (or with the last page that took a snapshot of them), outside the lock.
}

}  // namespace klv::filter
