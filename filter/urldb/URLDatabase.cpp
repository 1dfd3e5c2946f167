/*
 * Keeps, for each category, a yes list and a not list of URL keys behind one lock, and moves them
 * to and from list files. Loading turns each line into a CURL key and merges it through MergeKey,
 * so a list holds no key that another key of it covers. LoadDatabase fills every category's lists
 * before it touches the database, so a damaged file leaves the lists in use as they were. Writers
 * either rewrite a whole file through CAtomicFile or append single lines, and they refuse keys
 * with control bytes.
 */
#include "filter/urldb/URLDatabase.h"

#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <string>

#include "filter/categories/CategorySet.h"
#include "filter/categories/Mask.h"
#include "filter/urldb/URL.h"
#include "foundation/containers/PtrList.h"
#include "foundation/crypto/DESCtl.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/files/AtomicFile.h"
#include "foundation/files/CheckedFile.h"

namespace {

// ReadLine's buffers need kLineMax + 1 bytes, the last one for the NUL.
constexpr int kLineMax = 1024;  // longest list line read whole
constexpr int kPathMax = 1024;  // file names are built within this

// Adds key to list as the list files keep it: first every key it covers goes, then
// it is added unless a remaining key covers it.
void MergeKey(CURLList &list, const CURL &key) {
  // Scratch key: each Contained call puts the covered key it finds here.
  CURL found;
  // Each successful Remove shrinks the list, so the loop ends. The break stops it when Remove
  // fails, since Contained would otherwise hand back the same key forever.
  while (list.Contained(key, found)) {
    if (!list.Remove(found)) break;  // found through an expression that is no node
  }
  if (!list.Contains(key, found)) list.Add(key);
}

// The byte is read as unsigned, so bytes above 127 pass and only 0..31 and DEL count.
bool HasControl(const char *text) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
    if (*p < 32 || *p == 127) return true;
  }
  return false;
}

// Fills format's "%s" with value ("%%" gives '%'); false for any other conversion, a
// format without "%s", or a result of kPathMax bytes or more.
bool FillFormat(const char *format, const std::string &value, std::string &out) {
  // On a false return out may hold a partly built text, so callers must check the result.
  out.clear();
  if (!format) return false;
  bool filled = false;
  for (const char *p = format; *p; p++) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    // Example: format "/d/%%%s.edu" with value "newsyes" gives "/d/%newsyes.edu".
    if (p[1] == '%') {
      out += '%';
      p++;
    } else if (p[1] == 's' && !filled) {
      out += value;
      filled = true;
      p++;
    } else {
      return false;
    }
  }
  return filled && out.size() < static_cast<size_t>(kPathMax);
}

// The file of category index's yes or not list; false when the name cannot name a
// file or the format is unusable.
bool ListFileName(CCategorySet &set, int index, const char *format, const char *which,
                  std::string &path) {
  char name[klv::filter::kMaxCategoryTextLen + 1];
  // Asking with a null buffer gives the length, checked before the copy into the fixed name
  // buffer.
  int len = set.GetName(index, nullptr);
  if (len <= 0 || len > klv::filter::kMaxCategoryTextLen) return false;
  set.GetName(index, name);
  if (!CCategorySet::IsValidName(name)) {
    syslog(LOG_ERR, "CURLDatabase: category name %d cannot name a list file", index);
    return false;
  }
  // Example: name "news", which "yes" and format "/opt/klv/files/%suser.edu" give
  // "/opt/klv/files/newsyesuser.edu".
  return FillFormat(format, std::string(name) + which, path);
}

// Reads one line of at most kLineMax bytes (the rest of a longer one is skipped);
// false at the end of the file.
bool ReadLine(FILE *fp, char *line) {
  int n = 0, c = 0;
  // any tells an empty line (just '\n') from the end of the file. A last line without '\n' still
  // counts, and a '\r' before the '\n' stays in the text.
  bool any = false;
  while ((c = fgetc(fp)) != EOF) {
    any = true;
    if (c == '\n') break;
    // Bytes past kLineMax are dropped, but the loop reads on to the newline, so the next call
    // starts at the next line.
    if (n < kLineMax) line[n++] = static_cast<char>(c);
  }
  line[n] = '\0';
  return any;
}

// Enciphered list lines are DES lines under the package key. The cipher only keeps
// the lists from casual reading; nothing secret belongs in them.
bool PackageCipher(CDESCtl &des) {
  return des.SetKey(KlvKeys().package.c_str());
}

// One enciphered line into text; end is set at the end of the file.
bool ReadCryptLine(FILE *fp, CDESCtl &des, std::string &text, bool &end) {
  char *plain = nullptr;
  // DecryptLine allocates plain with new[] and leaves it null at the end of the file. It is freed
  // here either way.
  if (!des.DecryptLine(fp, plain)) return false;
  end = plain == nullptr;
  if (plain) text = plain;
  delete[] plain;
  return true;
}

// Load result: 0 loaded, 1 the file cannot be opened, 2 a damaged file or no memory.
int LoadList(const char *path, bool crypt, std::unique_ptr<CURLList> &out) {
  // out always gets a list, even for a null path or a missing file (result 1), so callers never
  // see a null list.
  out.reset(new CURLList);
  if (!path) return 1;
  CCheckedFile fp(path, crypt ? "rb" : "r");
  if (!fp) return 1;
  int result = 0;
  CURL key;
  if (!crypt) {
    char line[kLineMax + 1];
    while (ReadLine(fp.Get(), line)) {
      int st = key.Create(line);
      // A key status of 1 skips the line; any other non-zero status fails the whole file.
      if (st == 1) continue;
      if (st != 0) {
        result = 2;
        break;
      }
      MergeKey(*out, key);
    }
  } else {
    std::string text;
    bool end = false;
    CDESCtl des;
    // A key that cannot be set marks the file damaged, so the read loop never starts.
    if (!PackageCipher(des)) result = 2;
    while (result == 0) {
      if (!ReadCryptLine(fp.Get(), des, text, end)) {
        result = 2;
        break;
      }
      if (end) break;
      int st = key.Create(text.c_str());
      if (st == 1) continue;
      if (st != 0) {
        result = 2;
        break;
      }
      MergeKey(*out, key);
    }
  }
  fp.Close();
  if (result != 0) {
    syslog(LOG_ERR, "CURLDatabase: unable to read the list file %s", path);
    // On failure the partly read list is thrown away, so a damaged file never yields half its
    // keys.
    out.reset(new CURLList);
  }
  return result;
}

bool StoreList(const char *path, CURLList *list, bool crypt) {
  if (!path) return false;
  CAtomicFile file(path);
  if (!file.Stream()) {
    syslog(LOG_ERR, "CURLDatabase: unable to create %s", path);
    return false;
  }
  CPtrList texts;
  // A null list leaves texts empty, so the file is rewritten empty.
  if (list) list->GetURLList(texts);
  CDESCtl des;
  bool ok = !crypt || PackageCipher(des);
  while (!texts.IsEmpty()) {
    // Each heap text is taken over at once, so every one is freed, including after a failed write.
    std::unique_ptr<char[]> text(static_cast<char *>(texts.RemoveHead()));
    // After a failure the loop only drains and frees the rest of texts.
    if (!ok) continue;
    if (HasControl(text.get())) {
      // A line break inside a key would add lines of its own to the file.
      syslog(LOG_ERR, "CURLDatabase: key with a control character not written to %s", path);
      continue;
    }
    if (crypt)
      ok = des.EncryptLine(file.Stream(), text.get());
    else
      ok = file.Puts(text.get()) && file.Puts("\n");
  }
  // Commit is only tried when every line went out.
  if (ok) ok = file.Commit();
  if (!ok) syslog(LOG_ERR, "CURLDatabase: unable to write %s", path);
  return ok;
}

bool LoadDatabase(CCategorySet &set, const char *format, CURLDatabase &db, bool crypt) {
  int n = set.Size(CAT_ANY);
  // A negative category count is read as none.
  if (n < 0) n = 0;
  // The new lists are built here, outside the database, and handed over only when every file has
  // loaded.
  std::vector<std::unique_ptr<CURLList>> yes(static_cast<size_t>(n)), no(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    std::string yesPath, notPath;
    bool named = ListFileName(set, i, format, "yes", yesPath) &&
                 ListFileName(set, i, format, "not", notPath);
    if (!named) {
      // A category whose files cannot be named gets empty lists rather than failing the load.
      yes[static_cast<size_t>(i)].reset(new CURLList);
      no[static_cast<size_t>(i)].reset(new CURLList);
      continue;
    }
    // A missing file (1) is taken as an empty list; only a damaged one (2) aborts. Because of the
    // ||, the not file is not read when the yes file fails.
    if (LoadList(yesPath.c_str(), crypt, yes[static_cast<size_t>(i)]) == 2 ||
        LoadList(notPath.c_str(), crypt, no[static_cast<size_t>(i)]) == 2) {
      return false;  // the database keeps what it had
    }
  }
  db.Create(n);
  for (int i = 0; i < n; i++) {
    // release hands ownership to the database, which SetCategory stores.
    db.SetCategory(i, yes[static_cast<size_t>(i)].release(), no[static_cast<size_t>(i)].release());
  }
  return true;
}

}  // namespace

CURLDatabase::CURLDatabase() = default;

CURLDatabase::~CURLDatabase() {
  CScopedLock lock(m_cs);
  m_yes.clear();
  m_not.clear();
}

void CURLDatabase::Create(int n) {
  CScopedLock lock(m_cs);
  m_yes.clear();
  m_not.clear();
  // The vectors are resized to m_count, so every index below it has a slot, possibly null.
  m_count = n > 0 ? n : 0;
  m_yes.resize(static_cast<size_t>(m_count));
  m_not.resize(static_cast<size_t>(m_count));
}

int CURLDatabase::Size() {
  CScopedLock lock(m_cs);
  return m_count;
}

bool CURLDatabase::SetCategory(int index, CURLList *yes, CURLList *no) {
  CScopedLock lock(m_cs);
  // For an index out of range the lists are not taken and the caller still owns them.
  if (index < 0 || index >= m_count) return false;
  m_yes[static_cast<size_t>(index)].reset(yes);
  m_not[static_cast<size_t>(index)].reset(no);
  return true;
}

bool CURLDatabase::GetCategory(int index, CURLList *&yes, CURLList *&no) {
  CScopedLock lock(m_cs);
  yes = no = nullptr;
  if (index < 0 || index >= m_count) return false;
  // The pointers stay owned by the database and remain valid only until Create or SetCategory
  // replaces them.
  yes = m_yes[static_cast<size_t>(index)].get();
  no = m_not[static_cast<size_t>(index)].get();
  return true;
}

void CURLDatabase::CheckURL(const CURL &key, CMask &yes, CMask &no) {
  CScopedLock lock(m_cs);
  yes.ClearAll();
  no.ClearAll();
  // Only Contains' boolean result is used; found is scratch.
  CURL found;
  for (int i = m_count - 1; i >= 0; i--) {
    CURLList *y = m_yes[static_cast<size_t>(i)].get();
    CURLList *n = m_not[static_cast<size_t>(i)].get();
    if (y && y->Contains(key, found)) yes.Set(i);
    if (n && n->Contains(key, found)) no.Set(i);
  }
}

void CURLDatabase::CheckURLNot(const CURL &key, CMask &no) {
  CScopedLock lock(m_cs);
  no.ClearAll();
  CURL found;
  for (int i = m_count - 1; i >= 0; i--) {
    CURLList *n = m_not[static_cast<size_t>(i)].get();
    if (n && n->Contains(key, found)) no.Set(i);
  }
}

void CURLDatabase::AddURL(const CURL &key, CMask yes, CMask no) {
  CScopedLock lock(m_cs);
  // Mask bits at or above m_count are ignored.
  for (int i = 0; i < m_count; i++) {
    std::unique_ptr<CURLList> *lists[] = {&m_yes[static_cast<size_t>(i)],
                                          &m_not[static_cast<size_t>(i)]};
    bool wanted[] = {yes.IsSet(i), no.IsSet(i)};
    for (int k = 0; k < 2; k++) {
      if (!wanted[k]) continue;
      // A category without a list of this kind gets an empty one first.
      if (!*lists[k]) lists[k]->reset(new CURLList);
      MergeKey(**lists[k], key);
    }
  }
}

void CURLDatabase::RemoveURL(const CURL &key, CMask yes, CMask no) {
  CScopedLock lock(m_cs);
  for (int i = 0; i < m_count; i++) {
    CURLList *y = m_yes[static_cast<size_t>(i)].get();
    CURLList *n = m_not[static_cast<size_t>(i)].get();
    // Categories without a list are skipped.
    if (yes.IsSet(i) && y) y->Remove(key);
    if (no.IsSet(i) && n) n->Remove(key);
  }
}

void CURLDatabase::AppendCategory() {
  CScopedLock lock(m_cs);
  // m_count is kept equal to the two vectors' sizes.
  m_yes.emplace_back(new CURLList);
  m_not.emplace_back(new CURLList);
  m_count++;
}

bool LoadURLList(const char *path, CURLList *&list) {
  // The old list is freed first; list always ends non-null, because LoadList always sets a list.
  delete list;
  std::unique_ptr<CURLList> loaded;
  // Only result 0 counts as success, so a missing file gives false along with an empty list.
  bool ok = LoadList(path, false, loaded) == 0;
  list = loaded.release();
  return ok;
}

bool LoadCryptURLList(const char *path, CURLList *&list) {
  delete list;
  std::unique_ptr<CURLList> loaded;
  bool ok = LoadList(path, true, loaded) == 0;
  list = loaded.release();
  return ok;
}

bool StoreURLList(const char *path, CURLList *list) {
  return StoreList(path, list, false);
}

bool StoreCryptURLList(const char *path, CURLList *list) {
  return StoreList(path, list, true);
}

bool LoadURLDatabase(CCategorySet &set, const char *format, CURLDatabase &db) {
  return LoadDatabase(set, format, db, false);
}

bool LoadCryptURLDatabase(CCategorySet &set, const char *format, CURLDatabase &db) {
  return LoadDatabase(set, format, db, true);
}

bool StoreInURLDatabase(const CURL &key, CMask yes, CMask no, CCategorySet &set,
                        const char *format) {
  // URL(nullptr) gives the length; the string is sized to it and then filled in place.
  std::string line(static_cast<size_t>(key.URL(nullptr)), '\0');
  key.URL(&line[0]);
  if (HasControl(line.c_str())) {
    syslog(LOG_ERR, "StoreInURLDatabase: key with a control character refused");
    return false;
  }
  line += '\n';
  bool ok = true;
  int n = set.Size(CAT_ANY);
  for (int i = 0; i < n; i++) {
    const CMask *masks[] = {&yes, &no};
    const char *which[] = {"yes", "not"};
    for (int k = 0; k < 2; k++) {
      if (!masks[k]->IsSet(i)) continue;
      std::string path;
      // The list file is opened for appending only when its name could be built; otherwise the
      // null file goes to the error branch.
      CCheckedFile fp(ListFileName(set, i, format, which[k], path) ? fopen(path.c_str(), "a")
                                                                   : nullptr);
      if (!fp) {
        syslog(LOG_ERR, "StoreInURLDatabase: unable to open the %s list of category %d", which[k],
               i);
        ok = false;
        continue;
      }
      if (fputs(line.c_str(), fp.Get()) == EOF) ok = false;
      if (!fp.Close()) ok = false;
    }
  }
  return ok;
}

bool WriteURLDatabase(CURLDatabase &db, CMask yes, CMask no, CCategorySet &set,
                      const char *format) {
  int n = set.Size(CAT_ANY);
  for (int i = 0; i < n; i++) {
    CURLList *lists[2] = {nullptr, nullptr};
    // GetCategory fails for an index the database lacks, which stops the write.
    if (!db.GetCategory(i, lists[0], lists[1])) return false;
    const CMask *masks[] = {&yes, &no};
    const char *which[] = {"yes", "not"};
    for (int k = 0; k < 2; k++) {
      if (!masks[k]->IsSet(i)) continue;
      std::string path;
      if (!ListFileName(set, i, format, which[k], path)) return false;
      // A category without a list of this kind gets an empty file.
      if (!StoreList(path.c_str(), lists[k], false)) return false;
    }
  }
  return true;
}
