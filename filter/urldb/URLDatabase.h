// CURLDatabase is the simple form of a categorised URL database: for each category
// a yes list and a not list of URL keys (CURLList), answering by key covering. It
// comes with loaders and writers of one URL list file per category and list, plain
// (one key per line) or DES-enciphered (one enciphered line per key, under the
// package key; that cipher only obscures the lists, it protects no secret). The
// daemon's URL database in use is CURLDatabaseO; nothing in it depends on this one.
//
// Ownership: the database owns its lists (SetCategory hands them over).
// Thread-safety: every operation holds the database's lock; the lists take their
// own locks after it.
//
// File names: format holds one "%s" (the installation part already filled in, e.g.
// "/opt/klv/files/%suser.edu"); "<name>yes" or "<name>not" is put in its place. A
// category name that holds '/', a control character, or is "." or "..", names no
// file: such a category's files are treated as absent and never written.
#pragma once

#include <memory>
#include <vector>

#include "foundation/sync/CriticalSection.h"

class CCategorySet;
class CMask;
class CURL;
class CURLList;

class CURLDatabase {
 public:
  CURLDatabase();
  ~CURLDatabase();
  CURLDatabase(const CURLDatabase &) = delete;
  CURLDatabase &operator=(const CURLDatabase &) = delete;

  // Frees every list and sets the number of categories (0 when not positive).
  void Create(int n);
  int Size();
  // Replaces (and frees) category index's lists with yes and no, which the
  // database then owns; false (and the lists not taken) for an index out of range.
  bool SetCategory(int index, CURLList *yes, CURLList *no);
  // The category's lists (null when it has none); false when out of range.
  bool GetCategory(int index, CURLList *&yes, CURLList *&no);
  // Replaces both masks: a category's bit is set when its yes (not) list covers key.
  void CheckURL(const CURL &key, CMask &yes, CMask &no);
  void CheckURLNot(const CURL &key, CMask &no);
  // For every named category: drops the keys key covers, then adds key unless a
  // key of the list already covers it. Lists are created as needed.
  void AddURL(const CURL &key, CMask yes, CMask no);
  void RemoveURL(const CURL &key, CMask yes, CMask no);
  // One more category, with two empty lists.
  void AppendCategory();

 private:
  CCriticalSection m_cs;
  std::vector<std::unique_ptr<CURLList>> m_yes KLV_GUARDED_BY(m_cs);
  std::vector<std::unique_ptr<CURLList>> m_not KLV_GUARDED_BY(m_cs);
  int m_count KLV_GUARDED_BY(m_cs) = 0;
};

// Replace list by a new one filled from a plain file; false (with an empty list)
// for a null path, an unreadable file or lack of memory.
bool LoadURLList(const char *path, CURLList *&list);
// The same from a file of DES-enciphered lines; a damaged line gives false too.
bool LoadCryptURLList(const char *path, CURLList *&list);
// Rewrite the file (atomically) with the list's keys, one per line; a null list
// gives an empty file. False for a null path or a failed write.
bool StoreURLList(const char *path, CURLList *list);
bool StoreCryptURLList(const char *path, CURLList *list);
// Load every category's yes and not files; a missing file is an empty list, a file
// that cannot be read empties the database and gives false.
bool LoadURLDatabase(CCategorySet &set, const char *format, CURLDatabase &db);
bool LoadCryptURLDatabase(CCategorySet &set, const char *format, CURLDatabase &db);
// Appends key's URL text to the yes (not) file of every category in yes (no).
// False when a file cannot be opened or the key holds a control character.
bool StoreInURLDatabase(const CURL &key, CMask yes, CMask no, CCategorySet &set,
                        const char *format);
// Rewrites the yes (not) file of every category set in yes (no) from db.
bool WriteURLDatabase(CURLDatabase &db, CMask yes, CMask no, CCategorySet &set, const char *format);
