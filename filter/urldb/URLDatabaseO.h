// CURLDatabaseO is one categorised URL database: for every category of the category
// set a yes list and a not list of URLs (one CListO; list code = category index, plus
// 0x4000 for the not list) and, for the redirect-type categories, '#' patterns that
// locate a carried URL (one CSearchUrl). The daemon's decision tables hold three
// (filter/rules/DecisionTables.h): the general database (the lists of files/list.crp),
// the exceptions (incremental updates) and the user database (the administrator's files
// "<name>{yes,not,ptn}user.edu").
//
// Loads read into fresh lists without blocking lookups and install them whole under
// the lock only when everything was read: a failed load returns false and leaves the
// previous lists and category count in force. Read and ReadFromCRP do the reading alone
// and Install the installing, into a database that is not shared yet.
//
// The database owns its lists. Thread-safety: the lookups (CheckURL, CheckParentURL,
// ExtractUrl) read one list each, which locks itself for the lookup; every other
// operation takes m_lock for its whole run, and the lists lock
// themselves inside (order: database, then list). Loads are also serialised among
// themselves. A database in force is not changed but by the incremental updates' single
// entries: every other change is made on a copy, put in force with the other decision
// tables. The free functions on files take no database lock; they read the lists through
// operations that each lock the list.
#pragma once

#include <memory>
#include "foundation/sync/CriticalSection.h"

#include "filter/categories/Mask.h"
#include "filter/urldb/ListO.h"
#include "filter/urldb/SearchUrl.h"
#include "foundation/sync/ReadMostlyLock.h"

class CCategorySet;
class CURLCoci;

class CURLDatabaseO {
 public:
  CURLDatabaseO();
  ~CURLDatabaseO();
  CURLDatabaseO(const CURLDatabaseO &) = delete;
  CURLDatabaseO &operator=(const CURLDatabaseO &) = delete;

  // A new database that answers and changes as this one: the same number of categories,
  // lists, patterns, expressions and list settings (see CListO::CopyFrom), none of them
  // shared. Taken under m_lock, so it never holds half a change; lookups go on meanwhile.
  // Null when memory runs out.
  std::unique_ptr<CURLDatabaseO> Copy() const;

  // Sets the number of categories (0 when not positive); the lists stay.
  void Create(int n);
  int Size() const;
  void AppendCategory();

  // Categories whose yes (not) lists hold the URL, with expressions and the
  // parent-domain retry of the list (see CListO::CheckURL).
  void CheckURL(const CURLCoci &url, CMask &yes, CMask &no, CMask *yesParent = nullptr,
                CMask *noParent = nullptr) const;
  void CheckURL(const CURLCoci &url, CMask &yes, CMask &no, CMask &noMarker,
                CMask *yesParent = nullptr, CMask *noParent = nullptr) const;
  void CheckParentURL(const CURLCoci &url, CMask &yes, CMask &no, CMask &noMarker) const;
  void CheckParentURL(const CURLCoci &url, CMask &yes, CMask &no) const;
  // Starts the cache misses of a CheckURL ahead, and CheckURL with the probes made from
  // url (see CListO::CProbes).
  void Prefetch(const CListO::CProbes &probes) const { m_list.Prefetch(probes); }
  void CheckURL(const CURLCoci &url, const CListO::CProbes &probes, CMask &yes, CMask &no,
                CMask *yesParent = nullptr, CMask *noParent = nullptr) const {
    m_list.CheckURL(url, probes, yes, no, yesParent, noParent);
  }
  // False while a CheckURL cannot find anything (see CListO::MayHold).
  bool MayHold() const { return m_list.MayHold(); }
  // The URL carried by the request (see CSearchUrl::CheckURL), cut to size - 1 bytes.
  bool ExtractUrl(const CURLCoci &url, char *out, int size) const;

  // Per category below Size() set in the masks: add to (remove from) its yes list and
  // its not list. AddURL re-sorts per addition, AddURL_1 inserts in place.
  void AddURL(const CURLCoci &url, CMask yes, CMask no);
  void AddURL_1(const CURLCoci &url, CMask yes, CMask no);
  void RemoveURL(const CURLCoci &url, CMask yes, CMask no);
  void AddPtn(const CURLCoci &url, CMask mask);
  void RemovePtn(const CURLCoci &url, CMask mask);

  void SetExpressionsStatus(bool on);
  bool GetExpressionsStatus() const;
  // The lookup settings of other's lists (expressions, parent-domain search and its
  // depth), for a database that replaces it.
  void TakeSettings(const CURLDatabaseO &other);

  // Loads every category's files; format holds one "%s" that takes the category's
  // name followed by "yes", "not" or "ptn" (e.g. "/inst/files/%suser.edu"). A missing
  // file is an empty list. False (previous lists kept) on a read error.
  bool Load(const CCategorySet &set, const char *format, bool enciphered);
  // Loads the sections "<name>yes.edu", "<name>not.edu" and "<name>ptn.edu" of a
  // package. False (previous lists kept) when the package cannot be opened or read.
  bool LoadFromCRP(const CCategorySet &set, const char *path);

  // Lists read and finished but not in force yet; after Install they hold the lists
  // that were in force, which Free releases (outside any lock the caller holds: freeing
  // a large database takes a while).
  struct CLoaded {
    std::unique_ptr<CListO> list;
    std::unique_ptr<CSearchUrl> ptn;
    int categories = 0;
    void Free();
  };
  // The reading of Load and LoadFromCRP into out, nothing installed; the same results.
  // Loads of one database must not run at once (Load and LoadFromCRP serialise their own).
  bool Read(const CCategorySet &set, const char *format, bool enciphered, CLoaded &out) const;
  bool ReadFromCRP(const CCategorySet &set, const char *path, CLoaded &out) const;
  // Puts lists read by Read or ReadFromCRP in force, exchanging them with those in force.
  void Install(CLoaded &loaded);

  // The lists themselves, for the consolidation and the domain-search settings.
  CListO &GetList() { return m_list; }
  const CListO &GetList() const { return m_list; }
  CSearchUrl &GetPtnList() { return m_ptn; }
  const CSearchUrl &GetPtnList() const { return m_ptn; }

 private:
  // Finishes freshly read lists for n categories. False, with a log line naming who, when
  // they cannot be finished.
  static bool Finish(CLoaded &loaded, int n, const char *who);

  CCriticalSection m_loadLock;  // serialises Load and LoadFromCRP; taken before m_lock
  // A plain mutex: no lookup takes it.
  mutable CCriticalSection m_lock;
  int m_nCategories KLV_GUARDED_BY(m_lock) = 0;
  // The lists guard themselves; changes take the database's m_lock first.
  CListO m_list;
  CSearchUrl m_ptn;
};

bool LoadURLDatabaseO(const CCategorySet &set, const char *format, CURLDatabaseO &db);
bool LoadCryptURLDatabaseO(const CCategorySet &set, const char *format, CURLDatabaseO &db);
bool LoadURLDatabaseOFromCRP(const CCategorySet &set, const char *path, CURLDatabaseO &db);
// StoreAllInURLDatabase of one URL.
bool StoreInURLDatabase(const CURLCoci &url, CMask yes, CMask no, const CCategorySet &set,
                        const char *format);
// Appends the lines of urls (each its lower-cased input text, in order) to the yes and
// not files of the categories in the masks, each file rewritten once (crash-safe), so
// that a file holds either all of them or none. False when a line holds control
// characters (nothing written) or a file cannot be written; the files written before it
// then get their old text back.
bool StoreAllInURLDatabase(const std::vector<const CURLCoci *> &urls, CMask yes, CMask no,
                           const CCategorySet &set, const char *format);
// Rewrites (crash-safe) the files of the categories in the masks from the database.
bool WriteURLDatabase(const CURLDatabaseO &db, CMask yes, CMask no, const CCategorySet &set,
                      const char *format);
// Writes enciphered yes and not files of every category.
bool WriteURLDatabaseO(const CURLDatabaseO &db, const CCategorySet &set, const char *format);
// Rewrites the list sections of the built-in categories in the package; every other
// member stays as it was.
bool WriteURLDatabaseOToCRP(const CURLDatabaseO &db, const CCategorySet &set, const char *path);

namespace klv::filter {
// Fills the one "%s" of format with name and suffix into out (size bytes); false when
// the name is no valid category name or the result does not fit.
bool MakeListFileName(const char *format, const char *name, const char *suffix, char *out,
                      int size);
}  // namespace klv::filter
