// CSearchUrl holds the '#' patterns of the redirect-type categories of one URL
// database: services that carry another URL inside their own (translators,
// redirectors). A pattern is a URL text, lower-cased and without scheme but otherwise
// as written, with a '#' where the carried URL begins; the byte after the '#' ends it
// ('/' or nothing: the rest of the URL). The first '*' before the '#' stands for any
// run of bytes. CheckURL finds the first pattern of the request's host that matches and
// hands out the carried URL, cut to the caller's buffer.
//
// Stored like CListO, in a CSortedUrlPool (one packed text pool, 16-bit codes: the
// category index plus the wildcard bit 0x8000 that every pattern carries), with the
// same sort and host index.
//
// An expressions sub-list (ExpressionList, codes = category index) is off at
// construction and nothing turns it on by default. While it is on, a pattern that is a
// '*' expression (CURLCoci::IsExpression: a '*' inside the text, not only at its end)
// goes to the sub-list instead of the sorted patterns, from Add and from the file and
// section readers; Remove takes it out of there; the Expressions position walks list
// it; WriteToCRPFile writes it after the category's patterns. The extraction
// (CheckURL) never consults the sub-list, so such a pattern carries no URL while the
// flag is on. Consolidate does not merge sub-lists; libera empties the sub-list.
//
// The list owns all its memory. Thread-safety: every operation but libera, setIncrem
// and FinAdd locks m_lock for its whole run (shared for lookups and walks, alone for
// changes); those three are called by the owning database under its own lock.
// Consolidate locks this list, then the other one.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>

#include "filter/urldb/SortedUrlPool.h"
#include "foundation/sync/ReadMostlyLock.h"

class CURLCoci;
class ExpressionList;
class CRPDecoder;
class CRPUpdater;

class CSearchUrl {
 public:
  static constexpr uint16_t kWildBit = 0x8000;
  static constexpr int kLineSize = 1024;

  CSearchUrl();
  ~CSearchUrl();
  CSearchUrl(const CSearchUrl &) = delete;
  CSearchUrl &operator=(const CSearchUrl &) = delete;

  // setIncrem, libera and FinAdd run without the list's lock: the owning database calls
  // them under its own lock, on lists no reader sees yet, which the analysis cannot tell.
  void setIncrem(uint32_t poolStep, int entryStep) KLV_NO_THREAD_SAFETY_ANALYSIS;
  void libera() KLV_NO_THREAD_SAFETY_ANALYSIS;
  bool IsEmpty() const;
  int GetCount() const;

  // Adds (removes) one pattern of the category and re-sorts. A text without '#' or
  // shorter than 2 bytes is ignored.
  bool Add(const CURLCoci &url, int category);
  void Remove(const CURLCoci &url, int category);
  bool FinAdd() KLV_NO_THREAD_SAFETY_ANALYSIS;

  // Carried URL of the request: true when a pattern matched, the text in out (cut to
  // size - 1 bytes and NUL-terminated); out untouched otherwise.
  bool CheckURL(const CURLCoci &url, char *out, int size) const;

  int GetFirstPosition(uint16_t code) const;
  int GetNextPosition(int pos, uint16_t code) const;
  // The pattern text (no '*' appended), cut to size - 1; empty when out of range.
  void GetAtPosition(int pos, char *out, int size) const;
  void GetAtPosition(int pos, char *out) const { GetAtPosition(pos, out, kLineSize); }

  // Appends every pattern of other and empties it.
  bool Consolidate(CSearchUrl &other);

  bool AddFile(const char *path, int category, bool enciphered);
  bool AddFromCRPFile(CRPDecoder &decoder, int category);
  bool WriteToCRPFile(CRPUpdater &updater, bool notList, int category) const;

  void SetExpressionsStatus(bool on);
  bool GetExpressionsStatus() const;
  // Walks of the expressions sub-list (codes equal to code); -1, or an empty text,
  // while expressions are off.
  int GetFirstPositionExpressions(uint16_t code) const;
  int GetNextPositionExpressions(int pos, uint16_t code) const;
  void GetAtPositionExpressions(int pos, char *out, int size = kLineSize) const;

  // Exchanges the patterns and expressions with other (growth steps and flags stay).
  void SwapContents(CSearchUrl &other);
  // Makes this list a copy of other that answers every lookup and walk as other does and
  // changes as other would: its patterns (dead ones too), host index, expressions, growth
  // steps and expressions flag. other is read under its lock's read side and the copy
  // then put in place under this list's lock alone, so the two are never held together.
  // False, this list as it was, when memory runs out.
  bool CopyFrom(const CSearchUrl &other);

  // The extraction on a normalised text, under the lock the caller holds.
  bool in_list(const char *text, int len, char *out, int size) const KLV_REQUIRES_SHARED(m_lock);

 private:
  // First index from `from` on whose code AND 0x5FFF equals code; -1 when none.
  int ScanLocked(int from, uint16_t code) const KLV_REQUIRES_SHARED(m_lock);
  // Adds the pattern text of url (lower-cased, scheme dropped; ignored without '#' or
  // below 2 bytes) to the patterns, or to the expressions while they are on.
  bool AddPatternLocked(const CURLCoci &url, int category) KLV_REQUIRES(m_lock);
  bool AddLineLocked(const char *line, int len, int category) KLV_REQUIRES(m_lock);

  mutable CReadMostlyLock m_lock;
  klv::filter::CSortedUrlPool m_pool KLV_GUARDED_BY(m_lock);
  std::unique_ptr<ExpressionList> m_exprs KLV_GUARDED_BY(m_lock);
  bool m_exprOn KLV_GUARDED_BY(m_lock) = false;
};
