// CCategorySet is the table of URL categories: per category its name (its identity,
// compared without regard to case, and its text in language 0), its text in each
// further language, and its eCatType bits. The index of a category is its bit in a
// CMask. The last GetUserCat() entries are the administrator's user categories.
//
// The set owns every text. Texts are at most 1023 characters (longer ones are cut).
// An empty text counts as missing: translations fall back to the name.
//
// Thread-safety: every operation takes m_cs for its whole work unless its comment
// says "no lock" (those are for loaders on sets not yet shared and for data the
// caller knows to be stable): the read side for the const getters (every decision
// asks several), the write side for changes. m_cs is not recursive and never held
// while calling out.
// Pointers handed out by CategoryNameFromMask and the pointer form of
// GetTranslatedCategory point into a process-wide pool of texts that is never freed,
// so they stay valid even when the set is reloaded or swapped meanwhile.
//
// Reloads build a new set and install it with Swap, so readers never see a half-filled
// table (the loaders of CategoryFiles.h do this by themselves).
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "filter/categories/Mask.h"
#include "foundation/sync/CriticalSection.h"
#include "foundation/sync/ReadMostlyLock.h"

// Type bits of a category. Operations take them as uint32_t so that callers may pass
// combinations and 255 ("any type").
enum eCatType : uint32_t {
  CAT_CONTENT = 1,
  CAT_WHITE = 2,
  CAT_BLACK = 4,
  CAT_SEARCH = 8,
  CAT_REDIRECT = 16,
  CAT_ANY = 255,
};

namespace klv::filter {

// Most categories a mask can represent.
const int kMaxCategories = 128;
// Longest category name accepted from outside (fits a catpriority.txt column).
const int kMaxCategoryNameLen = 30;
// Longest text kept by a set.
const int kMaxCategoryTextLen = 1023;

}  // namespace klv::filter
class CCategorySet {
 public:
  CCategorySet() = default;
  ~CCategorySet() = default;
  CCategorySet(const CCategorySet &) = delete;
  CCategorySet &operator=(const CCategorySet &) = delete;

  // Names become file names ("<name>yesuser.edu"...) and words of the category files:
  // only letters, digits, '_' and '-', 1 to 30 characters, and no "yes.edu",
  // "not.edu" or "ptn.edu" inside. Every name arriving from outside passes here.
  static bool IsValidName(const char *name);

  // Frees everything; then n empty categories (zero types) and m unnamed languages
  // with empty texts; U becomes 0. Non-positive sizes give 0.
  void Create(int n, int m);
  // Exchanges the whole contents of the two sets, each under its own lock.
  void Swap(CCategorySet &other);
  // A new set with this one's names, type words, languages, texts and user-category
  // count, and a version of its own (no other set ever had it). Read under the read side
  // of m_cs. Throws std::bad_alloc when memory runs out, as the rules' copy does: a set is
  // small, and its copies are changed at once by their callers.
  std::unique_ptr<CCategorySet> Copy() const;

  // Number of categories whose type word shares a bit with t; N for t = 255.
  int Size(uint32_t t = CAT_ANY) const;
  void SetUserCat(int u);
  int GetUserCat() const;
  int GetLangCount() const;

  // False when i is not in 0..N-1. The name is not checked (the foreign set of the BM
  // map holds names of another product).
  bool SetCategory(int i, const char *name);
  // Name of the n-th category (from 0) among those of type t, copied into out when
  // given (out must hold the length + 1); its length, or 0 and an empty out.
  int GetName(int n, char *out, uint32_t t = CAT_ANY) const;
  // Index by name, case-insensitive; -1 for an unlisted or null name.
  int GetIdx(const char *name) const;
  // Index of the first category whose name or text in language 1..M-1 equals text
  // (case-insensitive); -1 when none.
  int GetTranslatedIdx(const char *text) const;
  // The mask's lowest index (no lock, no range check).
  int GetIdx(CMask m) const { return m.First(); }
  // A mask with only category i (or the named category); empty when unknown.
  CMask GetMask(int i) const;
  CMask GetMask(const char *name) const;
  // The name of the category at the mask's lowest index; null for an empty mask or an
  // index not below N. The pointer never dangles (see above).
  const char *CategoryNameFromMask(CMask m) const;
  // The same name copied into out (size bytes); its length, or -1 when there is none
  // or it does not fit (out is then empty).
  int CategoryNameFromMask(CMask m, char *out, int size) const;

  bool SetLang(int i, const char *name);
  // Copies the name of language i into out (empty when unnamed); false when i is not
  // in 0..M-1.
  bool GetLang(int i, char *out) const;
  // Text of category i in language lang; false unless 0 <= i < N and 1 <= lang < M.
  bool SetLangCategory(int i, int lang, const char *text);
  // The text of the named category in the language called lang (exact comparison with
  // the names of languages 1..M-1); name itself when the category, the language or
  // the text is missing, or lang is language 0.
  char *GetTranslatedCategory(const char *lang, char *name) const;
  // The same text copied into out when given; its length; -1 for a null name.
  int GetTranslatedCategory(const char *lang, const char *name, char *out) const;
  // Text of category i in language number lang (0: the name; a missing text gives the
  // name), copied into out (1024 bytes suffice) when given; its length, or -1 when i or
  // lang is out of range (out then empty).
  int GetLangCategory(int i, int lang, char *out) const;

  // Appends a category (lowest priority) whose texts are all its name and whose type
  // word is 0; a user category raises U. False for a null, invalid or present name
  // and when the set already holds kMaxCategories.
  bool AddCategory(const char *name, bool user);
  // Removes the named category from every column. U goes down only when it was a user
  // category. False for a null or unlisted name.
  bool RemoveCategory(const char *name);
  // Move the named category one place up (towards 0) or down with its type and all its
  // texts; the moved entry takes the name as passed. False when unlisted, or already
  // first (last); nothing changes then.
  bool Subir(const char *name);
  bool Bajar(const char *name);

  // Type words; no lock; i outside 0..N-1 is ignored (false for the tests).
  void AddType(int i, uint32_t t);
  void DelType(int i, uint32_t t);
  bool IsType(int i, uint32_t t) const;
  uint32_t GetTypes(int i) const;
  // Whether any category i < N in m has a type sharing a bit with t.
  bool InType(CMask m, uint32_t t) const;
  // The type words of the categories i < N in m, or'ed.
  uint32_t TypesIn(CMask m) const;

  // A number that changes with every change of the set (and that no other set ever has).
  uint64_t Version() const { return m_version.load(std::memory_order_acquire); }
  // What one decision reads of a set, from the calling thread's copy, made again (under
  // the lock) only after the set changed, so that no lock is taken while it stays as it
  // is (InType and TypesIn read it too). DisplayNames: per index, the category's text in
  // the language called lang as GetName and then GetTranslatedCategory give it (empty
  // for a category without a name). PositionsIn: per index, the position of the
  // category's name in order (its GetIdx; -1 when absent). The references are the calling
  // thread's and stay valid until its next call of either on a changed set.
  const std::vector<std::string> &DisplayNames(const std::string &lang) const;
  const std::vector<int> &PositionsIn(const CCategorySet &order) const;

  // Text of '|'-separated items, each a category name or text optionally followed by
  // '-' and more: replaced by the item whose category has the lowest index (an unlisted
  // first item wins only when nothing listed follows). "-" and "" stay as they are.
  // text must have room for its own length + 1.
  void GetMostPriorCategory(char *text) const;

 private:
  int FindLocked(const char *name) const KLV_REQUIRES_SHARED(m_cs);
  void SwapLocked(CCategorySet &other) KLV_REQUIRES(m_cs, other.m_cs);
  bool MoveLocked(const char *name, int delta) KLV_REQUIRES(m_cs);

  // One thread's copy of a set (see DisplayNames).
  struct CView {
    const CCategorySet *set = nullptr;
    uint64_t version = 0;
    std::vector<uint32_t> types;
    bool namesMade = false;
    std::string lang;
    std::vector<std::string> names;
    bool priorityMade = false;
    const CCategorySet *orderSet = nullptr;
    uint64_t orderVersion = 0;
    std::vector<int> positions;
  };
  // The calling thread's view of this set at its version. Every decision asks for it once
  // or twice: the view found last is tried inline first.
  CView &View() const {
    CView *last = t_lastView;
    if (last && last->set == this && last->version == Version()) return *last;
    return FindView();
  }
  CView &FindView() const;
  // The view FindView gave last on this thread; cleared when the thread's views go.
  static inline thread_local CView *t_lastView = nullptr;
  static uint64_t NextVersion();
  // Gives the set a new version; ChangedLocked from the changes made under m_cs.
  void Changed();
  void ChangedLocked() KLV_REQUIRES(m_cs) { Changed(); }

  mutable CReadMostlyLock m_cs;  // read by every decision, written by loads and the pages
  std::atomic<uint64_t> m_version{NextVersion()};
  std::vector<std::string> m_names KLV_GUARDED_BY(m_cs);
  // Read and written without the lock (see the type-word operations); resized under it.
  std::vector<uint32_t> m_types;
  std::vector<std::string> m_langs KLV_GUARDED_BY(m_cs);
  // m_texts[lang][i] for lang 1..M-1; m_texts[0] stays empty (the names serve).
  std::vector<std::vector<std::string>> m_texts KLV_GUARDED_BY(m_cs);
  int m_user KLV_GUARDED_BY(m_cs) = 0;
};
