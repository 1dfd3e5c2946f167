/*
 * Keeps a category table as parallel vectors indexed by position: names, CAT_* type bits, language
 * names, and per-language texts. m_texts[l][i] holds entry i's text for l of 1 and above, while
 * language 0 is the name itself; the last m_user entries are user categories. Accessors take the
 * read or write side of m_cs, and mutators call Changed or ChangedLocked so the set gets a new
 * version number. Per-thread views built by FindView copy the types and cache display names and
 * priority positions, keyed by set address and version, so TypesIn, DisplayNames and PositionsIn
 * reuse them until the set changes. Texts handed out as pointers come from an interned pool that
 * lives as long as the process.
 */
#include "filter/categories/CategorySet.h"

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <unordered_set>

namespace {

// A null text gives an empty string, and longer texts are cut to kMaxCategoryTextLen, so every
// stored text fits a buffer of kMaxCategoryTextLen + 1.
std::string Bounded(const char *text) {
  if (!text) return std::string();
  return std::string(text, strnlen(text, klv::filter::kMaxCategoryTextLen));
}

// Texts handed out as pointers live here for the life of the process. Category names
// and texts are few and repeat across reloads, so the pool stays small.
const char *Intern(const std::string &text) {
  static CCriticalSection mutex;
  // Allocated and never freed, so the pointers stay valid even during static destruction; set
  // elements are nodes, so rehashing never moves a text.
  static std::unordered_set<std::string> *pool = new std::unordered_set<std::string>();
  CScopedLock lock(mutex);
  // A text already in the pool returns the existing copy, so equal texts share one pointer.
  return pool->insert(text).first->c_str();
}

}  // namespace

bool CCategorySet::IsValidName(const char *name) {
  if (!name || !*name) return false;
  // strnlen stops one past the limit, which is enough to refuse a long name without scanning the
  // rest of it.
  size_t len = strnlen(name, klv::filter::kMaxCategoryNameLen + 1);
  if (len > static_cast<size_t>(klv::filter::kMaxCategoryNameLen)) return false;
  for (size_t i = 0; i < len; i++) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  // '.' is refused above, so no name can hold "yes.edu", "not.edu" or "ptn.edu".
  return true;
}

// Negative sizes become 0; m_texts[0] stays empty because language 0 shows the name, and the user
// count restarts at 0.
void CCategorySet::Create(int n, int m) {
  CWriteLock lock(m_cs);
  ChangedLocked();
  if (n < 0) n = 0;
  if (m < 0) m = 0;
  m_names.assign(n, std::string());
  m_types.assign(n, 0);
  m_langs.assign(m, std::string());
  m_texts.assign(m, std::vector<std::string>());
  for (int l = 1; l < m; l++) m_texts[l].assign(n, std::string());
  m_user = 0;
}

void CCategorySet::Swap(CCategorySet &other) {
  if (&other == this) return;
  // A fixed order (by address) keeps two concurrent swaps from deadlocking.
  if (this < &other) {
    CWriteLock mine(m_cs);
    CWriteLock theirs(other.m_cs);
    SwapLocked(other);
  } else {
    CWriteLock theirs(other.m_cs);
    CWriteLock mine(m_cs);
    SwapLocked(other);
  }
}

void CCategorySet::SwapLocked(CCategorySet &other) {
  // Both sets change, so the views of either are rebuilt.
  ChangedLocked();
  other.ChangedLocked();
  m_names.swap(other.m_names);
  m_types.swap(other.m_types);
  m_langs.swap(other.m_langs);
  m_texts.swap(other.m_texts);
  std::swap(m_user, other.m_user);
}

std::unique_ptr<CCategorySet> CCategorySet::Copy() const {
  auto copy = std::make_unique<CCategorySet>();
  std::vector<std::string> names, langs;
  std::vector<uint32_t> types;
  std::vector<std::vector<std::string>> texts;
  int user;
  {
    // The source is copied under its read lock and installed under the copy's write lock in a
    // second step, so the two locks are never held together.
    CReadLock lock(m_cs);
    names = m_names;
    types = m_types;
    langs = m_langs;
    texts = m_texts;
    user = m_user;
  }
  {
    CWriteLock lock(copy->m_cs);
    copy->ChangedLocked();
    copy->m_names.swap(names);
    copy->m_types.swap(types);
    copy->m_langs.swap(langs);
    copy->m_texts.swap(texts);
    copy->m_user = user;
  }
  return copy;
}

int CCategorySet::Size(uint32_t t) const {
  CReadLock lock(m_cs);
  // Other masks count entries sharing any bit with t; CAT_WHITE | CAT_BLACK counts entries of
  // either type.
  if (t == CAT_ANY) return static_cast<int>(m_names.size());
  int count = 0;
  for (uint32_t w : m_types)
    if (w & t) count++;
  return count;
}

void CCategorySet::SetUserCat(int u) {
  CWriteLock lock(m_cs);
  ChangedLocked();
  m_user = u < 0 ? 0 : u;
}

int CCategorySet::GetUserCat() const {
  CReadLock lock(m_cs);
  return m_user;
}

int CCategorySet::GetLangCount() const {
  CReadLock lock(m_cs);
  return static_cast<int>(m_langs.size());
}

bool CCategorySet::SetCategory(int i, const char *name) {
  CWriteLock lock(m_cs);
  ChangedLocked();
  if (i < 0 || i >= static_cast<int>(m_names.size())) return false;
  m_names[i] = Bounded(name);
  return true;
}

// n counts only entries of type t: with types [W, B, W] and t = CAT_WHITE, n = 1 finds index 2.
// Returns the name's length, or 0 when there is no such entry; an empty name also gives 0.
int CCategorySet::GetName(int n, char *out, uint32_t t) const {
  if (out) *out = '\0';
  if (n < 0) return 0;
  CReadLock lock(m_cs);
  int seen = 0;
  for (size_t i = 0; i < m_names.size(); i++) {
    if (t != CAT_ANY && !(m_types[i] & t)) continue;
    if (seen++ < n) continue;
    const std::string &name = m_names[i];
    if (out) memcpy(out, name.c_str(), name.size() + 1);
    return static_cast<int>(name.size());
  }
  return 0;
}

int CCategorySet::FindLocked(const char *name) const {
  if (!name) return -1;
  for (size_t i = 0; i < m_names.size(); i++)
    if (!m_names[i].empty() && strcasecmp(m_names[i].c_str(), name) == 0)
      return static_cast<int>(i);
  return -1;
}

int CCategorySet::GetIdx(const char *name) const {
  CReadLock lock(m_cs);
  return FindLocked(name);
}

int CCategorySet::GetTranslatedIdx(const char *text) const {
  if (!text) return -1;
  CReadLock lock(m_cs);
  // An entry matches by its name or by any language text, checked entry by entry, so the lowest
  // index wins when texts repeat.
  for (size_t i = 0; i < m_names.size(); i++) {
    if (!m_names[i].empty() && strcasecmp(m_names[i].c_str(), text) == 0)
      return static_cast<int>(i);
    for (size_t l = 1; l < m_texts.size(); l++) {
      const std::string &t = m_texts[l][i];
      if (!t.empty() && strcasecmp(t.c_str(), text) == 0) return static_cast<int>(i);
    }
  }
  return -1;
}

CMask CCategorySet::GetMask(int i) const {
  CMask m;
  CReadLock lock(m_cs);
  if (i >= 0 && i < static_cast<int>(m_names.size())) m.Set(i);
  return m;
}

CMask CCategorySet::GetMask(const char *name) const {
  CMask m;
  CReadLock lock(m_cs);
  m.Set(FindLocked(name));
  return m;
}

const char *CCategorySet::CategoryNameFromMask(CMask m) const {
  // Only the lowest set bit counts.
  int i = m.First();
  if (i < 0) return nullptr;
  CReadLock lock(m_cs);
  if (i >= static_cast<int>(m_names.size())) return nullptr;
  // Interned so the pointer outlives later reloads of the set.
  return Intern(m_names[i]);
}

int CCategorySet::CategoryNameFromMask(CMask m, char *out, int size) const {
  if (out && size > 0) *out = '\0';
  int i = m.First();
  if (i < 0 || !out) return -1;
  CReadLock lock(m_cs);
  if (i >= static_cast<int>(m_names.size())) return -1;
  const std::string &name = m_names[i];
  // The name and its terminator must both fit, so "porn" needs size of at least 5.
  if (static_cast<int>(name.size()) >= size) return -1;
  memcpy(out, name.c_str(), name.size() + 1);
  return static_cast<int>(name.size());
}

bool CCategorySet::SetLang(int i, const char *name) {
  CWriteLock lock(m_cs);
  ChangedLocked();
  if (i < 0 || i >= static_cast<int>(m_langs.size())) return false;
  m_langs[i] = Bounded(name);
  return true;
}

bool CCategorySet::GetLang(int i, char *out) const {
  if (out) *out = '\0';
  CReadLock lock(m_cs);
  if (i < 0 || i >= static_cast<int>(m_langs.size())) return false;
  if (out) memcpy(out, m_langs[i].c_str(), m_langs[i].size() + 1);
  return true;
}

bool CCategorySet::SetLangCategory(int i, int lang, const char *text) {
  CWriteLock lock(m_cs);
  ChangedLocked();
  if (i < 0 || i >= static_cast<int>(m_names.size())) return false;
  // Language 0 has no text slot; its text is the name.
  if (lang < 1 || lang >= static_cast<int>(m_langs.size())) return false;
  m_texts[lang][i] = Bounded(text);
  return true;
}

char *CCategorySet::GetTranslatedCategory(const char *lang, char *name) const {
  if (!name || !lang) return name;
  CReadLock lock(m_cs);
  int i = FindLocked(name);
  if (i < 0) return name;
  for (size_t l = 1; l < m_langs.size(); l++) {
    // Languages are compared exactly, from 1 on, so a lang naming language 0 returns name
    // unchanged.
    if (m_langs[l] != lang) continue;
    const std::string &text = m_texts[l][i];
    if (text.empty()) return name;
    // The pool is never written through; callers only read the text.
    return const_cast<char *>(Intern(text));
  }
  return name;
}

int CCategorySet::GetTranslatedCategory(const char *lang, const char *name, char *out) const {
  if (out) *out = '\0';
  if (!name) return -1;
  std::string result = name;
  if (lang) {
    CReadLock lock(m_cs);
    int i = FindLocked(name);
    if (i >= 0) {
      for (size_t l = 1; l < m_langs.size(); l++) {
        if (m_langs[l] != lang) continue;
        // Only the first language with that name counts, and an empty text keeps the name.
        if (!m_texts[l][i].empty()) result = m_texts[l][i];
        break;
      }
    }
  }
  if (out) memcpy(out, result.c_str(), result.size() + 1);
  return static_cast<int>(result.size());
}

int CCategorySet::GetLangCategory(int i, int lang, char *out) const {
  if (out) *out = '\0';
  CReadLock lock(m_cs);
  if (i < 0 || i >= static_cast<int>(m_names.size())) return -1;
  if (lang < 0 || lang >= static_cast<int>(m_langs.size())) return -1;
  // Language 0, or an empty text, falls back to the name.
  const std::string &text = lang == 0 || m_texts[lang][i].empty() ? m_names[i] : m_texts[lang][i];
  if (out) memcpy(out, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

bool CCategorySet::AddCategory(const char *name, bool user) {
  if (!IsValidName(name)) return false;
  CWriteLock lock(m_cs);
  ChangedLocked();
  // Duplicates are found case-insensitively, so "News" is refused when "news" exists.
  if (FindLocked(name) >= 0) return false;
  if (static_cast<int>(m_names.size()) >= klv::filter::kMaxCategories) return false;
  // Appended at the end with no types and its name as the text in every language; a user category
  // grows the user block, which is counted from the end.
  m_names.push_back(name);
  m_types.push_back(0);
  for (size_t l = 1; l < m_texts.size(); l++) m_texts[l].push_back(name);
  if (user) m_user++;
  return true;
}

bool CCategorySet::RemoveCategory(const char *name) {
  CWriteLock lock(m_cs);
  ChangedLocked();
  int i = FindLocked(name);
  if (i < 0) return false;
  int n = static_cast<int>(m_names.size());
  // Entry i is a user category when it lies in the last m_user positions.
  bool wasUser = i >= n - m_user;
  m_names.erase(m_names.begin() + i);
  m_types.erase(m_types.begin() + i);
  for (size_t l = 1; l < m_texts.size(); l++) m_texts[l].erase(m_texts[l].begin() + i);
  if (wasUser && m_user > 0) m_user--;
  return true;
}

bool CCategorySet::MoveLocked(const char *name, int delta) {
  int i = FindLocked(name);
  if (i < 0) return false;
  int j = i + delta;
  // The first entry cannot move up and the last cannot move down.
  if (j < 0 || j >= static_cast<int>(m_names.size())) return false;
  // Swapping strings cannot fail, so the whole entry always moves together.
  std::swap(m_names[i], m_names[j]);
  m_names[j] = Bounded(name);
  std::swap(m_types[i], m_types[j]);
  for (size_t l = 1; l < m_texts.size(); l++) std::swap(m_texts[l][i], m_texts[l][j]);
  return true;
}

bool CCategorySet::Subir(const char *name) {
  CWriteLock lock(m_cs);
  ChangedLocked();
  // One place toward index 0; a lower index wins in GetMostPriorCategory.
  return MoveLocked(name, -1);
}

bool CCategorySet::Bajar(const char *name) {
  CWriteLock lock(m_cs);
  ChangedLocked();
  // One place toward the end.
  return MoveLocked(name, +1);
}

void CCategorySet::AddType(int i, uint32_t t) {
  if (i >= 0 && i < static_cast<int>(m_types.size())) m_types[i] |= t;
  // Out-of-range indexes change nothing, yet a new version is still taken.
  Changed();
}

void CCategorySet::DelType(int i, uint32_t t) {
  if (i >= 0 && i < static_cast<int>(m_types.size())) m_types[i] &= ~t;
  Changed();
}

bool CCategorySet::IsType(int i, uint32_t t) const {
  if (i < 0 || i >= static_cast<int>(m_types.size())) return false;
  return (m_types[i] & t) != 0;
}

uint32_t CCategorySet::GetTypes(int i) const {
  if (i < 0 || i >= static_cast<int>(m_types.size())) return 0;
  return m_types[i];
}

bool CCategorySet::InType(CMask m, uint32_t t) const {
  return (TypesIn(m) & t) != 0;
}

uint32_t CCategorySet::TypesIn(CMask m) const {
  const CView &view = View();
  uint32_t types = 0;
  int n = static_cast<int>(view.types.size());
  // Walks the set bits of its own copy of m from the lowest; a bit past the view's entries ends
  // the walk, because every later bit is higher.
  for (int i = m.First(); i >= 0 && i < n; m.Clear(i), i = m.First()) types |= view.types[i];
  return types;
}

const std::vector<std::string> &CCategorySet::DisplayNames(const std::string &lang) const {
  CView &view = View();
  // Rebuilt when lang differs from the cached one; a set change gives a fresh view with namesMade
  // false.
  if (!view.namesMade || view.lang != lang) {
    view.names.assign(view.types.size(), std::string());
    char name[klv::filter::kMaxCategoryTextLen + 1];
    for (size_t i = 0; i < view.names.size(); i++) {
      // Entries without a name keep an empty display name.
      if (GetName(static_cast<int>(i), name, CAT_ANY) <= 0) continue;
      view.names[i] = GetTranslatedCategory(lang.c_str(), name);
    }
    view.lang = lang;
    view.namesMade = true;
  }
  return view.names;
}

CCategorySet::CView &CCategorySet::FindView() const {
  // Two sets at most are read by one decision (the categories and the priority order).
  struct CViews {
    CView views[2];
    // Clears t_lastView when the thread's slots are destroyed at thread exit, so it never points
    // into freed slots.
    ~CViews() { t_lastView = nullptr; }
  };
  // Each thread keeps two slots, and a miss overwrites the one not used last.
  thread_local CViews views;
  thread_local int last = 0;
  uint64_t version = Version();
  for (CView &view : views.views)
    if (view.set == this && view.version == version) return *(t_lastView = &view);
  CView &view = *(t_lastView = &views.views[last ^= 1]);
  view.set = this;
  view.version = version;
  // The cached names and positions belong to the old contents, so they are rebuilt on demand.
  view.namesMade = false;
  view.priorityMade = false;
  CReadLock lock(m_cs);
  size_t n = std::min<size_t>(m_types.size(), klv::filter::kMaxCategories);
  view.types.assign(m_types.begin(), m_types.begin() + static_cast<std::ptrdiff_t>(n));
  return view;
}

const std::vector<int> &CCategorySet::PositionsIn(const CCategorySet &order) const {
  CView &view = View();
  uint64_t orderVersion = order.Version();
  // Rebuilt when another order set, or a new version of the same one, is given.
  if (!view.priorityMade || view.orderSet != &order || view.orderVersion != orderVersion) {
    view.positions.assign(view.types.size(), -1);
    char name[klv::filter::kMaxCategoryTextLen + 1];
    for (size_t i = 0; i < view.positions.size(); i++)
      if (GetName(static_cast<int>(i), name, CAT_ANY) > 0) view.positions[i] = order.GetIdx(name);
    view.orderSet = &order;
    view.orderVersion = orderVersion;
    view.priorityMade = true;
  }
  return view.positions;
}

namespace {
// Versions are never reused, not even by another set.
std::atomic<uint64_t> g_nextVersion{1};
}  // namespace

uint64_t CCategorySet::NextVersion() {
  // Relaxed ordering, since only uniqueness is needed.
  return g_nextVersion.fetch_add(1, std::memory_order_relaxed);
}

void CCategorySet::Changed() {
  m_version.store(NextVersion(), std::memory_order_release);
}

// text is a '|'-separated list of items such as "adult-lg". The key before each '-' is looked up
// by name or translated text, and the chosen item is copied over text in place, which always fits
// because it is a piece of text.
void CCategorySet::GetMostPriorCategory(char *text) const {
  // An empty text and "-" stay unchanged.
  if (!text || !*text || strcmp(text, "-") == 0) return;
  std::string all = text;
  std::string best;
  int bestIdx = -1;
  bool firstUnlisted = false;
  size_t start = 0;
  bool first = true;
  while (start <= all.size()) {
    size_t bar = all.find('|', start);
    std::string item =
        all.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    std::string key = item.substr(0, item.find('-'));
    // Keys are cut to 255 characters.
    if (key.size() > 255) key.resize(255);
    int idx = GetTranslatedIdx(key.c_str());
    // The listed item with the lowest index wins: with news at 3 and adult at 7,
    // "adult-lg|news-au" becomes "news-au".
    if (idx >= 0 && (bestIdx < 0 || idx < bestIdx)) {
      bestIdx = idx;
      best = item;
    } else if (idx < 0 && first) {
      firstUnlisted = true;
      best = item;
    }
    first = false;
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  if (bestIdx < 0 && !firstUnlisted) return;
  memcpy(text, best.c_str(), best.size() + 1);
}
