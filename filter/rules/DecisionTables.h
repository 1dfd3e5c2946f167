// The decision tables are what one decision reads together: the category set and its
// priority order, the three URL databases (the package's, the incremental updates', the
// administrator's lists), the two analysers, the file types and the access rules.
// CDecisionTables owns them as one object: the set in force (CTableSet) is never changed;
// every change builds its new set apart and puts it in force in one exchange. So every
// decision sees the tables of before or those of after, never a mixture, and the filter
// never stops deciding while a new set is being made.
//
// Readers:
// - A decision holds a CView from its categorisation to its answer (never across a network
//   exchange): the read side of a read-mostly lock, no allocation and no shared counter.
// - A page that shows tables takes a Snapshot: a shared reference that keeps that set alive
//   while the page is written, with no lock held.
// Writers hold a CChange (the change lock, which serialises every change of the tables and
// of the files they are read from: the package files/list.crp, the administrator's lists,
// the rule file, catpriority.txt, the update state) from their reading of the set in force
// to the installation of the new one, so that no change is lost between the two. They copy
// the tables they change (the copies of CPerfiles, CURLDatabaseO, CCategorySet), change the
// copies, and Install. A set that is replaced is freed when the last decision and the last
// page that read it are done: its tables are shared with the sets made from it, and each
// table is freed with the last set that holds it.
//
// One exception to "never changed": the incremental updates' single-entry additions and
// removals (the update client's list actions) go straight into the general and the
// exceptions database in force, under the change lock; each is one entry, changed under the
// list's own lock, so a decision sees the entry or not, and nothing in between.
//
// Lock order: the change lock, then the read-mostly lock (its write side, inside Install);
// the tables' own locks come after both. A decision holds the read side alone and may take
// it again; it never asks for the change lock. No lock is held while a CChange's caller
// writes to a network peer.
#pragma once

#include <memory>

#include "foundation/sync/CriticalSection.h"
#include "foundation/sync/ReadMostlyLock.h"
#include "foundation/sync/ThreadSafety.h"

class CAnalisis;
class CCategorySet;
class CFileSet;
class CPerfiles;
class CURLDatabaseO;

namespace klv::filter {

// One set of decision tables. In a set in force every pointer but the analysers' is set
// (CDecisionTables::Install puts empty tables where one is missing); an analyser is null
// while none could be loaded.
struct CTableSet {
  std::shared_ptr<CCategorySet> categories;   // built-in categories, then the user ones
  std::shared_ptr<CCategorySet> priority;     // the same names in priority order (index 0 first)
  std::shared_ptr<CURLDatabaseO> general;     // the lists of files/list.crp
  std::shared_ptr<CURLDatabaseO> exceptions;  // the incremental updates since the package
  std::shared_ptr<CURLDatabaseO> user;        // the administrator's lists "<name>*user.edu"
  std::shared_ptr<CAnalisis> content;         // the page-content analyser
  std::shared_ptr<CAnalisis> url;             // the URL analyser
  std::shared_ptr<CFileSet> fileTypes;        // etc/files.conf
  std::shared_ptr<CPerfiles> rules;           // etc/kelvane.conf, read against categories
};

class CDecisionTables {
 public:
  // Starts with a set of empty tables (no category, no rule: every request passes).
  CDecisionTables();
  ~CDecisionTables();
  CDecisionTables(const CDecisionTables &) = delete;
  CDecisionTables &operator=(const CDecisionTables &) = delete;

  // A decision's view of the set in force, held for the decision.
  class KLV_SCOPED_CAPABILITY CView {
   public:
    explicit CView(const CDecisionTables &tables) KLV_ACQUIRE_SHARED(tables.m_lock)
        : m_lock(tables.m_lock) {
      m_lock.lock_shared();
      m_set = tables.m_current.get();
    }
    ~CView() KLV_RELEASE() { m_lock.unlock_shared(); }
    CView(const CView &) = delete;
    CView &operator=(const CView &) = delete;
    const CTableSet &operator*() const { return *m_set; }
    const CTableSet *operator->() const { return m_set; }
    const CTableSet *Get() const { return m_set; }

   private:
    CReadMostlyLock &m_lock;
    const CTableSet *m_set;
  };

  // The set in force, kept alive by the reference (for pages and other slow readers).
  std::shared_ptr<const CTableSet> Snapshot() const;

  // One change of the tables: holds the change lock for its life.
  class KLV_SCOPED_CAPABILITY CChange {
   public:
    explicit CChange(CDecisionTables &tables) KLV_ACQUIRE(tables.m_changeCs);
    ~CChange() KLV_RELEASE();
    CChange(const CChange &) = delete;
    CChange &operator=(const CChange &) = delete;
    // The set in force; it stays in force until this change installs another.
    const CTableSet &Current() const;
    // Puts next in force in one exchange (empty tables where next has none). The set it
    // replaces is let go after the exchange, outside the read-mostly lock.
    void Install(CTableSet next);
    CDecisionTables &Tables() const { return m_tables; }

   private:
    CDecisionTables &m_tables;
  };

 private:
  static std::shared_ptr<const CTableSet> Completed(CTableSet next);

  // Serialises the changes; taken before m_lock.
  CCriticalSection m_changeCs;
  mutable CReadMostlyLock m_lock;
  // Written under both locks (Install), so readable under either.
  std::shared_ptr<const CTableSet> m_current KLV_GUARDED_BY(m_lock);
};

}  // namespace klv::filter
