// CListO holds the yes and not lists of every category of one URL database in one
// sorted, packed list (CSortedUrlPool): each entry is a URL text without scheme and a
// 16-bit list code: category index in bits 0-12, 0x2000 the '?' marker, 0x4000 the
// not list, 0x8000 a wildcard entry (it covers every URL that continues its text).
// Code 255 marks a dead entry, never matched and never written. For the normalised
// text of a request URL it answers which lists hold the URL, with the contradiction
// rules of one category (the longer entry wins; of two equally long ones the later
// exact one) and an optional parent-domain retry. An optional sub-list of '*'
// expressions serves the administrator's lists.
//
// The list owns all its memory. Thread-safety: every public operation locks m_lock for
// its whole run: lookups and read-only walks share it, every change holds it alone.
// (A CReadMostlyLock, so that protocol workers look up in parallel; a look-up in an
// empty list reads only the atomic m_holds, which every change sets as it ends.) An owning
// database takes its own lock first (database, then list). Consolidate locks this list
// and then the other one.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>

#include "filter/urldb/Expression.h"
#include "filter/urldb/SortedUrlPool.h"
#include "foundation/sync/ReadMostlyLock.h"

class CMask;
class CURLCoci;
class CRPDecoder;
class CRPUpdater;

class CListO {
 public:
  static constexpr uint16_t kMarkerBit = 0x2000;
  static constexpr uint16_t kNotBit = 0x4000;
  static constexpr uint16_t kWildBit = 0x8000;
  static constexpr uint16_t kCategoryMask = 0x1FFF;
  static constexpr int kMaxMatches = 512;
  static constexpr int kLineSize = 1024;

  CListO();
  ~CListO();
  CListO(const CListO &) = delete;
  CListO &operator=(const CListO &) = delete;

  // Growth steps of the text pool (bytes) and of the entry arrays (entries).
  void setIncrem(uint32_t poolStep, int entryStep);
  // Empties the list and the expressions; keeps steps, flags and the current code.
  void libera();
  bool IsEmpty() const;
  int GetCount() const;

  // Adds one URL and re-sorts. False when memory runs out.
  bool Add(const CURLCoci &url, uint16_t code);
  // Adds one URL in its sorted place (append and re-sort above 10,000 entries).
  bool Add_1(const CURLCoci &url, uint16_t code);
  // Marks the entries of url with exactly this code dead (wildcard bit from a '*').
  void Remove(const CURLCoci &url, uint16_t code);
  // Sorts and rebuilds the host index after a bulk load.
  bool FinAdd();
  bool FinAddNoMutex() KLV_REQUIRES(m_lock);

  // Lookup with the parent-domain retry. yes, no and noMarker are cleared first; the
  // parent masks, when given, get the hits of the retry (they are not cleared).
  void CheckURL(const CURLCoci &url, CMask &yes, CMask &no, CMask &noMarker,
                CMask *yesParent = nullptr, CMask *noParent = nullptr) const;
  void CheckURL(const CURLCoci &url, CMask &yes, CMask &no, CMask *yesParent = nullptr,
                CMask *noParent = nullptr) const;

  // The texts a look-up of one URL may ask for: the URL's own and, in the parent-domain
  // retry's order, those of its parent domains, each past its scheme with its host's
  // length and its host key's hash. They depend on the URL alone, so a caller that
  // prefetches with them hands the same to CheckURL, which then does not make them again.
  // They point into the URL's text: the URL must stay as it is while they are used.
  class CProbes {
   public:
    explicit CProbes(const CURLCoci &url) { Make(url, true, true); }

   private:
    friend class CListO;
    struct CProbe {
      const char *text = nullptr;  // null: no entry can match
      int len = 0;
      int host = 0;
      uint64_t hash = 0;
    };
    static constexpr int kMax = 9;
    CProbes() = default;
    void Make(const CURLCoci &url, bool parents, bool hash);
    // The probes a list with these domain-search settings looks up.
    int Usable(bool domainSearch, int domainSearchLen) const;
    CProbe m_probe[kMax];
    int m_count = 0;
    int m_depthOneLen = 0;  // the host's last two labels' length (CURLCoci::HostDepthLen(1))
  };
  // Asks the processor for the first memory that CheckURL reads for the probes (the
  // host-hash slots of the URL and of its parent domains), so that a caller can start those
  // cache misses before other work. A hint only: the list does not change.
  void Prefetch(const CProbes &probes) const;
  // CheckURL with the probes made from url.
  void CheckURL(const CURLCoci &url, const CProbes &probes, CMask &yes, CMask &no,
                CMask *yesParent = nullptr, CMask *noParent = nullptr) const;
  // As CheckURL, but only wildcard entries match and there are no parent masks.
  void CheckParentURL(const CURLCoci &url, CMask &yes, CMask &no, CMask &noMarker) const;
  void CheckParentURL(const CURLCoci &url, CMask &yes, CMask &no) const;

  // False while a look-up cannot find anything (no entry and no expression to look up):
  // a caller may then skip the look-up, whose masks would all stay clear.
  bool MayHold() const { return m_holds.load(std::memory_order_acquire); }

  // Entries whose code AND 0x5FFF equals code; -1 when none.
  int GetFirstPosition(uint16_t code) const;
  int GetNextPosition(int pos, uint16_t code) const;
  // The entry text with '*' for a wildcard, cut to size - 1 bytes; empty when pos is out
  // of range. The two-argument form is for callers' 1,024-byte buffers.
  void GetAtPosition(int pos, char *out, int size) const;
  void GetAtPosition(int pos, char *out) const { GetAtPosition(pos, out, kLineSize); }
  int GetFirstPositionExpressions(uint16_t code) const;
  int GetNextPositionExpressions(int pos, uint16_t code) const;
  void GetAtPositionExpressions(int pos, char *out, int size = kLineSize) const;

  // Merges other into this list (an equal entry of the opposite list dies) and empties
  // other. The expressions are not merged.
  bool Consolidate(CListO &other);

  // Appends the entries of a list file (plain or encoded); an absent file is an empty
  // list. Not sorted: finish with FinAdd.
  bool AddFile(const char *path, uint16_t code, bool enciphered);
  // Appends the lines of the section at which the decoder stands.
  bool AddFromCRPFile(CRPDecoder &decoder, uint16_t code);
  bool AddFileFromCRP(const char *path, const char *section, uint16_t code);
  // Writes the entries (and expressions) of one category's list.
  bool WriteFile(const char *path, bool notList, int category, bool enciphered) const;
  bool WriteCategory(int category, bool notList, const char *path) const {
    return WriteFile(path, notList, category, true);
  }
  bool WriteToCRPFile(CRPUpdater &updater, bool notList, int category) const;
  bool WriteFileToCRP(const char *path, const char *section, bool notList, int category) const;

  void SetExpressionsStatus(bool on);
  bool GetExpressionsStatus() const;
  void SetDomainSearch(bool on);
  bool GetDomainSearch() const;
  void SetDomainSearchLen(int len);
  int GetDomainSearchLen() const;

  // Exchanges entries and expressions with other (settings stay): a database loads
  // into a fresh list and installs it whole.
  void SwapContents(CListO &other);
  // Makes this list a copy of other that answers every lookup and walk as other does and
  // changes as other would: its entries (dead ones too), host index, expressions, growth
  // steps, the expressions flag, the domain search and its length and the current code
  // (a CListSmall keeps its own trimming). other is read under its lock's read side and
  // the copy then put in place under this list's lock alone, so the two are never held
  // together. False, this list as it was, when memory runs out.
  bool CopyFrom(const CListO &other);

  // Entry text of a list line (scheme dropped, '/' added to an exact entry); returns
  // its length, 0 for none. out must hold len + 2 bytes.
  static int line_to_url(const char *src, int len, char *out, bool &wild, bool &marker);

  // Raw lookup of a normalised text: codes (wildcard bit cleared) and entry lengths of
  // the matches, at most kMaxMatches; returns their number. No lock (callers hold it).
  int in_list(const char *text, int len, bool onlyWild, uint16_t *codes, int16_t *lens) const;

 protected:
  // A list with its own growth steps; with trimOnFinAdd, FinAdd also shrinks the
  // arrays and the pool to what the entries use (CListSmall).
  CListO(uint32_t poolStep, int entryStep, bool trimOnFinAdd);
  // Entry capacity, and used and allocated pool bytes, read under the lock.
  void GetBufferSizes(int &entryCap, uint32_t &poolUsed, uint32_t &poolCap) const;

 private:
  // First index from `from` on whose code AND 0x5FFF equals code; -1 when none.
  int ScanLocked(int from, uint16_t code) const KLV_REQUIRES_SHARED(m_lock);
  bool AppendTextLocked(const char *text, int len, uint16_t code) KLV_REQUIRES(m_lock);
  // One list line: cut at the first byte outside 32..127 and at 512 bytes, parsed and
  // appended (or added to the expressions). False only when memory runs out.
  bool AddLineLocked(const char *line, int len, uint16_t code) KLV_REQUIRES(m_lock);
  // Hands every line of one category's list to put; false as soon as put fails.
  bool WriteLinesLocked(const std::function<bool(const char *, int)> &put, bool notList,
                        int category, bool withExpressions = true) const
      KLV_REQUIRES_SHARED(m_lock);
  // The probe of a text (its hash only when hash); false when no entry can match it.
  // host: the text's host length when known (the text then has no scheme), else -1.
  static bool MakeProbe(const char *text, int len, int host, bool hash, CProbes::CProbe &probe);
  // Prefetches the hash slots of the first usable probes.
  void PrefetchLocked(const CProbes &probes, int usable) const KLV_REQUIRES_SHARED(m_lock);
  // The matches of one probe.
  int MatchLocked(const CProbes::CProbe &probe, bool onlyWild, uint16_t *codes, int16_t *lens) const
      KLV_REQUIRES_SHARED(m_lock);
  // The matches of one text: in_list's work, under the lock the caller holds.
  int InListLocked(const char *text, int len, bool onlyWild, uint16_t *codes, int16_t *lens) const
      KLV_REQUIRES_SHARED(m_lock);
  // ahead: probes made from url by the caller, or null.
  void Lookup(const CURLCoci &url, const CProbes *ahead, bool onlyWild, CMask &yes, CMask &no,
              CMask &noMarker, CMask *yesParent, CMask *noParent) const;
  bool SortAndIndexLocked() KLV_REQUIRES(m_lock);
  // Notes in m_holds whether a look-up can find anything now.
  void NoteContentsLocked() KLV_REQUIRES(m_lock);
  class CChange;

  mutable CReadMostlyLock m_lock;
  // Whether the list holds an entry or looks up expressions, written by every change as it
  // ends (under m_lock): a look-up in an empty list (the usual exception and user
  // databases) answers without the lock.
  std::atomic<bool> m_holds{false};
  klv::filter::CSortedUrlPool m_pool KLV_GUARDED_BY(m_lock);
  std::unique_ptr<ExpressionList> m_exprs KLV_GUARDED_BY(m_lock);
  bool m_exprOn KLV_GUARDED_BY(m_lock) = false;
  bool m_domainSearch KLV_GUARDED_BY(m_lock) = false;
  int m_domainSearchLen KLV_GUARDED_BY(m_lock) = 0;
  uint16_t m_curCode KLV_GUARDED_BY(m_lock) = 0;
  const bool m_trimOnFinAdd = false;
};
