/*
 * Wraps one CListO of keys and one CSearchUrl of redirect patterns. In the CListO, a category's
 * yes entries carry its index and its not entries carry the index with CListO::kNotBit. A load
 * builds fresh lists in a CLoaded without m_lock, finishes them, and swaps them in under m_lock in
 * Install. The old contents then sit in the CLoaded and are freed after the swap, so a failed load
 * leaves the database unchanged, and m_loadLock lets only one load run at a time. Lookups read the
 * lists without m_lock. Writers name files through MakeListFileName and refuse lines with control
 * bytes.
 */
#include "filter/urldb/URLDatabaseO.h"

#include <errno.h>
#include <malloc.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "filter/categories/CategorySet.h"
#include "filter/urldb/URLCoci.h"
#include "foundation/containers/PtrList.h"
#include "foundation/crp/CRPDecoder.h"
#include "foundation/crp/CRPUpdater.h"
#include "foundation/files/AtomicFile.h"
#include "foundation/files/CheckedFile.h"

namespace {

constexpr int kNameSize = 1024;
// This buffer holds at least the kMaxText + 1 bytes that CURLCoci::URL may copy.
constexpr int kTextSize = CURLCoci::kMaxText + 3;

// Bytes 0..31 and DEL count; bytes above 127 pass.
bool HasControlBytes(const char *t) {
  for (; *t; t++)
    if (static_cast<unsigned char>(*t) < 32 || *t == 127) return true;
  return false;
}

// cut is set only on a true return, to where the suffix begins.
bool EndsWith(const std::string &s, const char *suffix, size_t &cut) {
  size_t n = strlen(suffix);
  if (s.size() < n || s.compare(s.size() - n, n, suffix) != 0) return false;
  cut = s.size() - n;
  return true;
}

int CategoryCount(const CCategorySet &set) {
  int n = set.Size(CAT_ANY);
  return n > 0 ? n : 0;
}

}  // namespace

// Example: format "/opt/klv/files/%suser.edu", name "news" and suffix "yes" give
// "/opt/klv/files/newsyesuser.edu".
bool klv::filter::MakeListFileName(const char *format, const char *name, const char *suffix,
                                   char *out, int size) {
  if (!format || !name || !suffix || !out || size <= 0) return false;
  // out is emptied first, so every false return leaves an empty string behind.
  out[0] = 0;
  if (!CCategorySet::IsValidName(name)) return false;
  // The last "%s" takes the list's name; everything else is copied as it is (the
  // installation folder filled in before may hold any byte, '%' included).
  const char *at = nullptr;
  // Each search starts one byte after the last hit, so for "/a%s/%s.edu" at ends on the second
  // "%s".
  for (const char *p = strstr(format, "%s"); p; p = strstr(p + 1, "%s")) at = p;
  if (!at) return false;
  std::string s(format, static_cast<size_t>(at - format));
  s += name;
  s += suffix;
  s += at + 2;
  // The NUL needs room too, so a name of exactly size bytes is refused.
  if (s.size() + 1 > static_cast<size_t>(size)) return false;
  memcpy(out, s.c_str(), s.size() + 1);
  return true;
}

CURLDatabaseO::CURLDatabaseO() = default;

CURLDatabaseO::~CURLDatabaseO() {
  CScopedLock lock(m_lock);
  m_list.libera();
  m_ptn.libera();
}

// Returns null when the copy cannot be allocated or either list cannot be copied; the partial copy
// is then freed.
std::unique_ptr<CURLDatabaseO> CURLDatabaseO::Copy() const {
  std::unique_ptr<CURLDatabaseO> copy;
  try {
    copy = std::make_unique<CURLDatabaseO>();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  // The source stays locked throughout, so its lists cannot change mid-copy. The copy's own lock
  // is taken only after, and only for the count.
  CScopedLock lock(m_lock);
  if (!copy->m_list.CopyFrom(m_list) || !copy->m_ptn.CopyFrom(m_ptn)) return nullptr;
  CScopedLock theirs(copy->m_lock);
  copy->m_nCategories = m_nCategories;
  return copy;
}

void CURLDatabaseO::Create(int n) {
  CScopedLock lock(m_lock);
  m_nCategories = n > 0 ? n : 0;
}

int CURLDatabaseO::Size() const {
  CScopedLock lock(m_lock);
  return m_nCategories;
}

void CURLDatabaseO::AppendCategory() {
  CScopedLock lock(m_lock);
  m_nCategories++;
}

void CURLDatabaseO::CheckURL(const CURLCoci &url, CMask &yes, CMask &no, CMask *yesParent,
                             CMask *noParent) const {
  // Reads m_list without m_lock, so lookups do not wait for a load that is being read.
  m_list.CheckURL(url, yes, no, yesParent, noParent);
}

void CURLDatabaseO::CheckURL(const CURLCoci &url, CMask &yes, CMask &no, CMask &noMarker,
                             CMask *yesParent, CMask *noParent) const {
  m_list.CheckURL(url, yes, no, noMarker, yesParent, noParent);
}

void CURLDatabaseO::CheckParentURL(const CURLCoci &url, CMask &yes, CMask &no,
                                   CMask &noMarker) const {
  m_list.CheckParentURL(url, yes, no, noMarker);
}

void CURLDatabaseO::CheckParentURL(const CURLCoci &url, CMask &yes, CMask &no) const {
  m_list.CheckParentURL(url, yes, no);
}

bool CURLDatabaseO::ExtractUrl(const CURLCoci &url, char *out, int size) const {
  return m_ptn.CheckURL(url, out, size);
}

void CURLDatabaseO::AddURL(const CURLCoci &url, CMask yes, CMask no) {
  CScopedLock lock(m_lock);
  for (int i = 0; i < m_nCategories; i++) {
    // Yes and not entries go into the same list and differ only by kNotBit. Bits at or above
    // m_nCategories are ignored.
    if (yes.IsSet(i)) m_list.Add(url, static_cast<uint16_t>(i));
    if (no.IsSet(i)) m_list.Add(url, static_cast<uint16_t>(i | CListO::kNotBit));
  }
}

void CURLDatabaseO::AddURL_1(const CURLCoci &url, CMask yes, CMask no) {
  CScopedLock lock(m_lock);
  for (int i = 0; i < m_nCategories; i++) {
    if (yes.IsSet(i)) m_list.Add_1(url, static_cast<uint16_t>(i));
    if (no.IsSet(i)) m_list.Add_1(url, static_cast<uint16_t>(i | CListO::kNotBit));
  }
}

void CURLDatabaseO::RemoveURL(const CURLCoci &url, CMask yes, CMask no) {
  CScopedLock lock(m_lock);
  for (int i = 0; i < m_nCategories; i++) {
    if (yes.IsSet(i)) m_list.Remove(url, static_cast<uint16_t>(i));
    if (no.IsSet(i)) m_list.Remove(url, static_cast<uint16_t>(i | CListO::kNotBit));
  }
}

void CURLDatabaseO::AddPtn(const CURLCoci &url, CMask mask) {
  CScopedLock lock(m_lock);
  for (int i = 0; i < m_nCategories; i++)
    if (mask.IsSet(i)) m_ptn.Add(url, i);
}

void CURLDatabaseO::RemovePtn(const CURLCoci &url, CMask mask) {
  CScopedLock lock(m_lock);
  for (int i = 0; i < m_nCategories; i++)
    if (mask.IsSet(i)) m_ptn.Remove(url, i);
}

void CURLDatabaseO::SetExpressionsStatus(bool on) {
  CScopedLock lock(m_lock);
  m_list.SetExpressionsStatus(on);
}

bool CURLDatabaseO::GetExpressionsStatus() const {
  CScopedLock lock(m_lock);
  return m_list.GetExpressionsStatus();
}

void CURLDatabaseO::TakeSettings(const CURLDatabaseO &other) {
  // other's settings are read before this lock is taken, so the two databases' locks are never
  // held together.
  if (&other == this) return;
  bool expressions = other.GetExpressionsStatus();
  bool domainSearch = other.m_list.GetDomainSearch();
  int domainSearchLen = other.m_list.GetDomainSearchLen();
  CScopedLock lock(m_lock);
  m_list.SetExpressionsStatus(expressions);
  m_list.SetDomainSearch(domainSearch);
  m_list.SetDomainSearchLen(domainSearchLen);
}

bool CURLDatabaseO::Finish(CLoaded &loaded, int n, const char *who) {
  // Both lists must finish adding; the count is stored only when both succeed.
  if (!loaded.list->FinAdd() || !loaded.ptn->FinAdd()) {
    syslog(LOG_ERR, "%s: out of memory, previous lists kept", who);
    return false;
  }
  loaded.categories = n;
  return true;
}

void CURLDatabaseO::Install(CLoaded &loaded) {
  CScopedLock lock(m_lock);
  // The swaps leave the previous lists in loaded, so the costly free happens in Free, outside
  // m_lock.
  m_list.SwapContents(*loaded.list);
  m_ptn.SwapContents(*loaded.ptn);
  std::swap(m_nCategories, loaded.categories);
}

// Safe to call on an empty CLoaded: then nothing is freed and no trim is done.
void CURLDatabaseO::CLoaded::Free() {
  bool held = list || ptn;
  list.reset();
  ptn.reset();
  // Give the sort's scratch memory and the previous lists back to the system.
  if (held) malloc_trim(0);
}

bool CURLDatabaseO::Read(const CCategorySet &set, const char *format, bool enciphered,
                         CLoaded &out) const {
  if (!format) return false;
  int n = CategoryCount(set);
  out.list = std::make_unique<CListO>();
  out.ptn = std::make_unique<CSearchUrl>();
  CListO &list = *out.list;
  CSearchUrl &ptn = *out.ptn;
  // The new list keeps the expression setting of the list in use.
  list.SetExpressionsStatus(m_list.GetExpressionsStatus());
  char name[kNameSize], yes[kNameSize], no[kNameSize], pat[kNameSize];
  for (int i = 0; i < n; i++) {
    set.GetName(i, name, CAT_ANY);
    if (!klv::filter::MakeListFileName(format, name, "yes", yes, kNameSize) ||
        !klv::filter::MakeListFileName(format, name, "not", no, kNameSize) ||
        !klv::filter::MakeListFileName(format, name, "ptn", pat, kNameSize)) {
      // A category whose files cannot be named is skipped, so it ends up with empty lists.
      syslog(LOG_ERR, "CURLDatabaseO::Load: category %d: no list file name for \"%s\"", i, name);
      continue;
    }
    // The not file is read with kNotBit on the index; a ptn file is read only for redirect
    // categories.
    bool ok = list.AddFile(yes, static_cast<uint16_t>(i), enciphered) &&
              list.AddFile(no, static_cast<uint16_t>(i | CListO::kNotBit), enciphered);
    if (ok && set.IsType(i, CAT_REDIRECT)) ok = ptn.AddFile(pat, i, enciphered);
    if (!ok) {
      syslog(LOG_ERR, "CURLDatabaseO::Load: %s: list not loaded, previous lists kept", name);
      // out keeps the partial lists, and they are dropped when the caller's CLoaded goes away.
      return false;
    }
  }
  return Finish(out, n, "CURLDatabaseO::Load");
}

bool CURLDatabaseO::ReadFromCRP(const CCategorySet &set, const char *path, CLoaded &out) const {
  if (!path) return false;
  int n = CategoryCount(set);
  CRPDecoder decoder;
  if (!decoder.Create(path)) {
    syslog(LOG_ERR, "CURLDatabaseO::LoadFromCRP: %s: cannot open the package", path);
    return false;
  }
  out.list = std::make_unique<CListO>();
  out.ptn = std::make_unique<CSearchUrl>();
  CListO &list = *out.list;
  CSearchUrl &ptn = *out.ptn;
  list.SetExpressionsStatus(m_list.GetExpressionsStatus());
  // Example: a section "newsyes.edu" becomes kind 0 for the category named "news".
  for (const char *section = decoder.OpenFile(); section; section = decoder.OpenFile()) {
    // The section name is cut at kNameSize - 1 bytes.
    std::string name(section, strnlen(section, kNameSize - 1));
    size_t cut;
    int kind;
    if (EndsWith(name, "yes.edu", cut))
      kind = 0;
    else if (EndsWith(name, "not.edu", cut))
      kind = 1;
    else if (EndsWith(name, "ptn.edu", cut))
      kind = 2;
    else
      continue;
    name.resize(cut);
    int i = set.GetIdx(name.c_str());
    // Sections for unknown categories, or for indexes beyond the set's count, are ignored.
    if (i < 0 || i >= n) continue;
    bool ok = true;
    if (kind == 0)
      ok = list.AddFromCRPFile(decoder, static_cast<uint16_t>(i));
    else if (kind == 1)
      ok = list.AddFromCRPFile(decoder, static_cast<uint16_t>(i | CListO::kNotBit));
    else if (set.IsType(i, CAT_REDIRECT))
      ok = ptn.AddFromCRPFile(decoder, i);
    if (!ok) {
      syslog(LOG_ERR, "CURLDatabaseO::LoadFromCRP: %s: section %s unreadable, previous lists kept",
             path, section);
      return false;
    }
  }
  // OpenFile() also ends the walk on a read error, which GetLine then reports.
  char probe[1];
  // A negative result after the walk means the walk ended on a read error, not at the last
  // section.
  if (decoder.GetLine(probe, 1) < 0) {
    syslog(LOG_ERR, "CURLDatabaseO::LoadFromCRP: %s: read error, previous lists kept", path);
    return false;
  }
  decoder.Destroy();
  return Finish(out, n, "CURLDatabaseO::LoadFromCRP");
}

bool CURLDatabaseO::Load(const CCategorySet &set, const char *format, bool enciphered) {
  // Only loads are serialised here. Reading runs without m_lock, so lookups go on until Install
  // swaps the lists.
  CScopedLock serial(m_loadLock);
  CLoaded loaded;
  if (!Read(set, format, enciphered, loaded)) return false;
  Install(loaded);
  // Frees the previous lists that Install left in loaded.
  loaded.Free();
  return true;
}

bool CURLDatabaseO::LoadFromCRP(const CCategorySet &set, const char *path) {
  CScopedLock serial(m_loadLock);
  CLoaded loaded;
  if (!ReadFromCRP(set, path, loaded)) return false;
  Install(loaded);
  loaded.Free();
  return true;
}

bool LoadURLDatabaseO(const CCategorySet &set, const char *format, CURLDatabaseO &db) {
  return db.Load(set, format, false);
}

bool LoadCryptURLDatabaseO(const CCategorySet &set, const char *format, CURLDatabaseO &db) {
  return db.Load(set, format, true);
}

bool LoadURLDatabaseOFromCRP(const CCategorySet &set, const char *path, CURLDatabaseO &db) {
  return db.LoadFromCRP(set, path);
}

bool StoreInURLDatabase(const CURLCoci &url, CMask yes, CMask no, const CCategorySet &set,
                        const char *format) {
  // One key is stored as a list of one.
  return StoreAllInURLDatabase({&url}, yes, no, set, format);
}

namespace {

// The whole text of path into text, empty for a list file not made yet; false when it
// exists but cannot be read.
bool ReadListFile(const char *path, std::string &text) {
  text.clear();
  CCheckedFile f(path, "rb");
  // A file that does not exist yet counts as read, with empty text.
  if (!f) return errno == ENOENT;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f.Get())) > 0) text.append(buf, n);
  return !ferror(f.Get());
}

}  // namespace

bool StoreAllInURLDatabase(const std::vector<const CURLCoci *> &urls, CMask yes, CMask no,
                           const CCategorySet &set, const char *format) {
  if (!format) return false;
  std::string lines;
  char line[kTextSize];
  for (const CURLCoci *url : urls) {
    // line has kTextSize bytes, enough for the kMaxText + 1 that URL copies.
    url->URL(line);
    if (HasControlBytes(line)) {
      syslog(LOG_ERR, "StoreAllInURLDatabase: URL with control characters refused");
      return false;
    }
    lines += line;
    lines += '\n';
  }
  // Each file with its text before the change, to give back on a failure after it.
  std::vector<std::pair<std::string, std::string>> written;
  int n = CategoryCount(set);
  char name[kNameSize], path[kNameSize];
  for (int i = 0; i < n; i++) {
    for (int list = 0; list < 2; list++) {
      if (!(list == 0 ? yes : no).IsSet(i)) continue;
      set.GetName(i, name, CAT_ANY);
      bool ok =
          klv::filter::MakeListFileName(format, name, list == 0 ? "yes" : "not", path, kNameSize);
      std::string old;
      ok = ok && ReadListFile(path, old);
      std::string text = old + lines;
      // The file is replaced with old text plus the new lines, not appended to in place.
      ok = ok && WriteFileAtomically(path, text.data(), text.size());
      if (!ok) {
        syslog(LOG_ERR, "StoreAllInURLDatabase: %s: cannot write", path);
        // Each file already written gets its old text back. A file that did not exist before is
        // left empty rather than removed.
        for (const auto &w : written)
          WriteFileAtomically(w.first.c_str(), w.second.data(), w.second.size());
        return false;
      }
      // The old text is kept for a rollback if a later file fails.
      written.emplace_back(path, std::move(old));
    }
  }
  return true;
}

namespace {

// One list file written crash-safe from the lines the walk hands out.
template <typename Walk>
bool RewriteListFile(const char *path, Walk walk) {
  CAtomicFile file(path);
  if (!file.Stream()) return false;
  bool ok = true;
  int refused = 0;
  walk([&](const char *text) {
    if (!*text) return;
    if (HasControlBytes(text)) {
      refused++;
      return;
    }
    if (ok) ok = file.Puts(text) && file.Puts("\n");
  });
  if (refused)
    syslog(LOG_ERR, "WriteURLDatabase: %s: %d lines with control characters not written", path,
           refused);
  return ok && file.Commit();
}

}  // namespace

bool WriteURLDatabase(const CURLDatabaseO &db, CMask yes, CMask no, const CCategorySet &set,
                      const char *format) {
  if (!format) return false;
  const CListO &list = db.GetList();
  const CSearchUrl &ptn = db.GetPtnList();
  int n = CategoryCount(set);
  char name[kNameSize], path[kNameSize];
  std::vector<char> text(kTextSize);
  for (int i = 0; i < n; i++) {
    set.GetName(i, name, CAT_ANY);
    for (int which = 0; which < 2; which++) {
      if (!(which == 0 ? yes : no).IsSet(i)) continue;
      // The same code that tags entries on load selects them here: the index, with kNotBit for the
      // not list.
      uint16_t code = static_cast<uint16_t>(which == 0 ? i : (i | CListO::kNotBit));
      bool ok =
          klv::filter::MakeListFileName(format, name, which == 0 ? "yes" : "not", path,
                                        kNameSize) &&
          RewriteListFile(path, [&](auto put) {
            // A negative position ends each walk.
            for (int p = list.GetFirstPosition(code); p >= 0; p = list.GetNextPosition(p, code)) {
              list.GetAtPosition(p, text.data(), kTextSize);
              put(text.data());
            }
            for (int p = list.GetFirstPositionExpressions(code); p >= 0;
                 p = list.GetNextPositionExpressions(p, code)) {
              list.GetAtPositionExpressions(p, text.data(), kTextSize);
              put(text.data());
            }
          });
      // The ptn file follows the yes bit only; the not bit never rewrites it.
      if (ok && which == 0 && set.IsType(i, CAT_REDIRECT)) {
        ok = klv::filter::MakeListFileName(format, name, "ptn", path, kNameSize) &&
             RewriteListFile(path, [&](auto put) {
               for (int p = ptn.GetFirstPosition(static_cast<uint16_t>(i)); p >= 0;
                    p = ptn.GetNextPosition(p, static_cast<uint16_t>(i))) {
                 ptn.GetAtPosition(p, text.data(), kTextSize);
                 put(text.data());
               }
             });
      }
      if (!ok) {
        syslog(LOG_ERR, "WriteURLDatabase: %s: cannot write", path);
        return false;
      }
    }
  }
  return true;
}

bool WriteURLDatabaseO(const CURLDatabaseO &db, const CCategorySet &set, const char *format) {
  // Writes both files of every category and keeps going after a failure; the result is false when
  // any file failed.
  if (!format) return false;
  bool ok = true;
  int n = CategoryCount(set);
  char name[kNameSize], path[kNameSize];
  for (int i = 0; i < n; i++) {
    set.GetName(i, name, CAT_ANY);
    for (int which = 0; which < 2; which++) {
      if (!klv::filter::MakeListFileName(format, name, which == 0 ? "yes" : "not", path,
                                         kNameSize) ||
          !db.GetList().WriteFile(path, which == 1, i, true))
        ok = false;
    }
  }
  return ok;
}

bool WriteURLDatabaseOToCRP(const CURLDatabaseO &db, const CCategorySet &set, const char *path) {
  if (!path) return false;
  // Only the first Size - GetUserCat categories go into the package; a negative count is read as
  // none.
  int builtin = CategoryCount(set) - set.GetUserCat();
  if (builtin < 0) builtin = 0;
  std::vector<std::string> names;
  std::vector<bool> redirect;
  char name[kNameSize];
  for (int i = 0; i < builtin; i++) {
    set.GetName(i, name, CAT_ANY);
    redirect.push_back(set.IsType(i, CAT_REDIRECT));
    names.push_back(std::string(name) + "yes.edu");
    names.push_back(std::string(name) + "not.edu");
    // Section names are queued per category as yes, not and then ptn, the same order the writes
    // below follow.
    if (redirect.back()) names.push_back(std::string(name) + "ptn.edu");
  }
  CPtrList list;
  // list holds pointers into the strings of names, which must outlive it; it is emptied at the end
  // without freeing them.
  for (auto &s : names) list.AddTail(&s[0]);
  bool ok;
  {
    CRPUpdater updater;
    if (!updater.Open(path, list)) {
      syslog(LOG_ERR, "WriteURLDatabaseOToCRP: %s: cannot open the package for rewriting", path);
      ok = false;
    } else {
      for (int i = 0; i < builtin; i++) {
        db.GetList().WriteToCRPFile(updater, false, i);
        db.GetList().WriteToCRPFile(updater, true, i);
        if (redirect[static_cast<size_t>(i)]) db.GetPtnList().WriteToCRPFile(updater, false, i);
      }
      // ok is decided by Close alone.
      ok = updater.Close();
      if (!ok) syslog(LOG_ERR, "WriteURLDatabaseOToCRP: %s: package not replaced", path);
    }
  }
  while (!list.IsEmpty()) list.RemoveHead();
  return ok;
}
