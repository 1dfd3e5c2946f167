/*
 * Keeps a URL list as sorted, host-grouped entries in a CSortedUrlPool, each with a 16-bit code
 * made of category, not bit, marker bit and wildcard bit. When expressions are on, the list's '*'
 * patterns go into an ExpressionList. Every change holds the write lock through CChange, whose
 * destructor refreshes m_holds, so Lookup can skip an empty list before locking; reads hold
 * CReadLock. The file and section loaders append entries unsorted, and FinAdd then sorts and
 * indexes the pool, which the early stop in MatchLocked relies on. A look-up matches the key, then
 * the patterns, and then, with domain search, the parent domains from the longest down.
 */
#include "filter/urldb/ListO.h"

#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "filter/categories/Mask.h"
#include "filter/urldb/ListLines.h"
#include "filter/urldb/URLCoci.h"
#include "foundation/crp/CRPDecoder.h"
#include "foundation/crp/CRPEncoder.h"
#include "foundation/crp/CRPUpdater.h"
#include "foundation/crp/FileEncoder.h"
#include "foundation/crp/PackageKey.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/files/AtomicFile.h"
#include "foundation/files/CheckedFile.h"

namespace crp = klv::foundation::crp;

namespace {

constexpr uint32_t kDefaultPoolStep = 1000000;
constexpr int kDefaultEntryStep = 10000;
// At most this many parent domains are probed for one URL.
constexpr int kMaxDomainDepth = 8;
// Room for a text cut to kMaxText and the '/' that line_to_url may append after it.
constexpr int kTextSize = CURLCoci::kMaxText + 3;

// Not codes with the marker bit go to noMarker, other not codes to no, and the rest to yes. The
// parent masks, when given, get every category whatever its marker.
void ApplyCodes(const uint16_t *codes, int n, CMask &yes, CMask &no, CMask &noMarker,
                CMask *yesParent, CMask *noParent) {
  for (int i = 0; i < n; i++) {
    int cat = codes[i] & CListO::kCategoryMask;
    if (codes[i] & CListO::kNotBit) {
      if (codes[i] & CListO::kMarkerBit)
        noMarker.Set(cat);
      else
        no.Set(cat);
      if (noParent) noParent->Set(cat);
    } else {
      yes.Set(cat);
      if (yesParent) yesParent->Set(cat);
    }
  }
}

}  // namespace

// Holds the write side of a list's lock for one change and, as the change ends, notes
// whether the list holds anything.
class KLV_SCOPED_CAPABILITY CListO::CChange {
 public:
  explicit CChange(CListO &list) KLV_ACQUIRE(list.m_lock) : m_list(list) { m_list.m_lock.lock(); }
  ~CChange() KLV_RELEASE() KLV_NO_THREAD_SAFETY_ANALYSIS {
    // Refreshed before unlocking, so the flag matches the contents this change leaves; the release
    // store pairs with Lookup's acquire load.
    m_list.NoteContentsLocked();
    m_list.m_lock.unlock();
  }
  CChange(const CChange &) = delete;
  CChange &operator=(const CChange &) = delete;

 private:
  CListO &m_list;
};

// Expressions count only while they are on, because Lookup ignores them otherwise.
void CListO::NoteContentsLocked() {
  m_holds.store(m_pool.Count() > 0 || (m_exprOn && m_exprs->count() > 0),
                std::memory_order_release);
}

CListO::CListO() : m_pool(kDefaultPoolStep, kDefaultEntryStep), m_exprs(new ExpressionList) {}

CListO::CListO(uint32_t poolStep, int entryStep, bool trimOnFinAdd)
    : m_pool(poolStep, entryStep), m_exprs(new ExpressionList), m_trimOnFinAdd(trimOnFinAdd) {}

CListO::~CListO() {
  CChange lock(*this);
  m_pool.Free();
  m_exprs->Clear();
}

void CListO::setIncrem(uint32_t poolStep, int entryStep) {
  CChange lock(*this);
  m_pool.SetSteps(poolStep, entryStep);
}

void CListO::libera() {
  CChange lock(*this);
  m_pool.Free();
  m_exprs->Clear();
}

// Only pool entries count, so a list holding just expressions reads as empty here.
bool CListO::IsEmpty() const {
  CReadLock lock(m_lock);
  return m_pool.Count() == 0;
}

int CListO::GetCount() const {
  CReadLock lock(m_lock);
  return m_pool.Count();
}

int CListO::line_to_url(const char *src, int len, char *out, bool &wild, bool &marker) {
  marker = false;
  wild = false;
  if (!src || len <= 0) return 0;
  const char *slash = static_cast<const char *>(memchr(src, '/', static_cast<size_t>(len)));
  if (slash) {
    int p = static_cast<int>(slash - src);
    // Only a "//" right after the first '/', with text after it, counts as a scheme; "a.com/b//c"
    // keeps its whole text.
    if (p + 2 < len && src[p + 1] == '/') {
      src += p + 2;
      len -= p + 2;
    }
  }
  const char *star = static_cast<const char *>(memchr(src, '*', static_cast<size_t>(len)));
  if (star) {
    int n = static_cast<int>(star - src);
    memcpy(out, src, static_cast<size_t>(n));
    wild = true;
    return n;
  }
  memcpy(out, src, static_cast<size_t>(len));
  int n = len;
  if (n >= 2 && out[n - 1] != '/') out[n++] = '/';
  return n;
}

bool CListO::SortAndIndexLocked() {
  return m_pool.Sort() && m_pool.BuildIndex();
}

bool CListO::AppendTextLocked(const char *text, int len, uint16_t code) {
  char entry[kTextSize];
  if (len > CURLCoci::kMaxText) len = CURLCoci::kMaxText;
  bool wild, marker;
  int n = line_to_url(text, len, entry, wild, marker);
  // An empty result, such as a line starting with '*', is skipped and counts as success.
  if (n <= 0) return true;
  return m_pool.Append(entry, n, static_cast<uint16_t>(code | (wild ? kWildBit : 0)));
}

// Each call sorts and indexes the whole pool again, unlike the file loaders, which leave that to
// FinAdd.
bool CListO::Add(const CURLCoci &url, uint16_t code) {
  CChange lock(*this);
  if (m_exprOn && url.IsExpression()) {
    char buf[kTextSize];
    url.URLCociNoSlash(buf);
    m_exprs->add(buf, code);
    return true;
  }
  m_curCode = code;
  if (!AppendTextLocked(url.CociText(), url.CociLen(), code)) return false;
  return SortAndIndexLocked();
}

bool CListO::Add_1(const CURLCoci &url, uint16_t code) {
  CChange lock(*this);
  if (m_exprOn && url.IsExpression()) {
    char buf[kTextSize];
    url.URLCociNoSlash(buf);
    m_exprs->add(buf, code);
    return true;
  }
  m_curCode = code;
  char entry[kTextSize];
  bool wild, marker;
  int n = line_to_url(url.CociText(), url.CociLen(), entry, wild, marker);
  uint16_t c = static_cast<uint16_t>(code | (wild ? kWildBit : 0));
  // An Insert result of 0 ends the call and -3 fails it; any other result falls back to appending
  // the entry and sorting the whole pool.
  int r = m_pool.Insert(entry, n, c);
  if (r == 0) return true;
  if (r == -3) return false;
  if (n > 0 && !m_pool.Append(entry, n, c)) return false;
  return SortAndIndexLocked();
}

void CListO::Remove(const CURLCoci &url, uint16_t code) {
  CChange lock(*this);
  char buf[kTextSize];
  if (m_exprOn && url.IsExpression()) {
    url.URLCociNoSlash(buf);
    m_exprs->remove(buf, code);
    return;
  }
  int len = url.URLCoci(buf);
  // A trailing '*' is dropped and becomes the wildcard bit, since wild entries are stored without
  // it.
  if (len > 0 && buf[len - 1] == '*') {
    len--;
    code |= kWildBit;
  }
  const char *t = buf;
  klv::filter::CSortedUrlPool::SkipScheme(t, len);
  if (len <= 0 || !m_pool.HasGroups()) return;
  int begin, end, hostLen = klv::filter::CSortedUrlPool::HostLen(t, len);
  if (!m_pool.FindGroup(t, len, hostLen, begin, end)) return;
  char key[kTextSize];
  memcpy(key, t, static_cast<size_t>(len));
  // Exact entries end in the '/' that line_to_url appended, so the key gets one too.
  if (!(code & kWildBit)) key[len++] = '/';
  // Matching entries are marked dead, not erased. Their code must equal code exactly, marker bit
  // included, and their text must equal the key or the key without its last byte, so "a.com/x"
  // kills both "a.com/x/" and "a.com/x".
  for (int i = begin; i < end && m_pool.SameHost(i, t, hostLen); i++) {
    if (m_pool.Code(i) != code) continue;
    int e = m_pool.Len(i);
    if ((e == len || e == len - 1) && memcmp(m_pool.Text(i), key, static_cast<size_t>(e)) == 0)
      m_pool.SetCode(i, klv::filter::CSortedUrlPool::kDeadCode);
  }
}

bool CListO::FinAdd() {
  CChange lock(*this);
  if (!SortAndIndexLocked()) return false;
  if (m_trimOnFinAdd) m_pool.AdjustBuffers();
  return true;
}

void CListO::GetBufferSizes(int &entryCap, uint32_t &poolUsed, uint32_t &poolCap) const {
  CReadLock lock(m_lock);
  entryCap = m_pool.Capacity();
  poolUsed = m_pool.PoolUsed();
  poolCap = m_pool.PoolCapacity();
}

// Takes no lock, refreshes no m_holds and trims nothing; the caller must keep every other thread
// off the list.
bool CListO::FinAddNoMutex() {
  return SortAndIndexLocked();
}

int CListO::in_list(const char *text, int len, bool onlyWild, uint16_t *codes,
                    int16_t *lens) const {
  CReadLock lock(m_lock);
  return InListLocked(text, len, onlyWild, codes, lens);
}

// codes and lens must hold kMaxMatches items; only the full key is tried, never a parent domain.
int CListO::InListLocked(const char *text, int len, bool onlyWild, uint16_t *codes,
                         int16_t *lens) const {
  if (m_pool.Count() == 0) return 0;
  CProbes::CProbe probe;
  return MakeProbe(text, len, -1, m_pool.HasBigIndex(), probe)
             ? MatchLocked(probe, onlyWild, codes, lens)
             : 0;
}

// A negative host means the text may still carry a scheme and its host length is unknown, so both
// are worked out here. The hash is computed only for a pool with a big index and is 0 otherwise.
bool CListO::MakeProbe(const char *text, int len, int host, bool hash, CProbes::CProbe &probe) {
  if (!text || len <= 0) return false;
  if (host < 0) klv::filter::CSortedUrlPool::SkipScheme(text, len);
  if (len <= 1) return false;
  probe.text = text;
  probe.len = len;
  probe.host = host >= 0 ? host : klv::filter::CSortedUrlPool::HostLen(text, len);
  probe.hash = hash ? klv::filter::CSortedUrlPool::KeyHash(text, len, probe.host) : 0;
  return true;
}

void CListO::CProbes::Make(const CURLCoci &url, bool parents, bool hash) {
  m_count = 0;
  m_depthOneLen = 0;
  // A key made from a request's parts knows its host's length (and has no scheme): its
  // text is not read again for them.
  const int host = url.CociHostLen();
  // A failed full-key probe keeps its slot with a null text, so parent probes still start at index
  // 1 and every user skips that slot by its text.
  if (!MakeProbe(url.CociText(), url.CociLen(), host, hash, m_probe[m_count++]))
    m_probe[0].text = nullptr;
  if (!parents || url.IsHostValidIP()) return;
  // offsets[n]: where the parent of the host's last n + 1 labels starts.
  int offsets[kMaxDomainDepth + 1];
  int depth = url.ParentOffsets(offsets, kMaxDomainDepth + 1) - 1;
  if (depth > kMaxDomainDepth) depth = kMaxDomainDepth;
  static_assert(kMaxDomainDepth + 1 <= kMax, "a probe for the URL and each parent");
  // The second label from the right lies between the last two dots, which offsets 0 and
  // 1 are just past (0 only where the text is shorter than the host).
  if (depth >= 1)
    m_depthOneLen = offsets[1] > 0 ? offsets[0] - offsets[1] - 1 : url.HostDepthLen(1);
  for (; depth >= 1; depth--) {
    int off = offsets[depth];
    CProbe &p = m_probe[m_count++];
    if (!MakeProbe(url.CociText() + off, url.CociLen() - off, host >= 0 ? host - off : -1, hash, p))
      p.text = nullptr;
  }
}

int CListO::CProbes::Usable(bool domainSearch, int domainSearchLen) const {
  if (!domainSearch) return m_count > 0 ? 1 : 0;
  // The last parent is the domain of the host's last two labels, asked for only when
  // they are longer than the setting.
  if (m_count > 1 && !(domainSearchLen < m_depthOneLen)) return m_count - 1;
  return m_count;
}

int CListO::MatchLocked(const CProbes::CProbe &probe, bool onlyWild, uint16_t *codes,
                        int16_t *lens) const {
  const char *text = probe.text;
  int len = probe.len, host = probe.host;
  int begin, end;
  // FindGroup gives the range of entries that may share the probe's host.
  if (!m_pool.FindGroup(text, len, host, probe.hash, begin, end)) return 0;
  // L is the probe without a trailing '/'. c drops an entry's trailing '/' when the probe is
  // shorter, so the entry "a.com/x/" still meets the probe "a.com/x".
  int L = text[len - 1] == '/' ? len - 1 : len;
  int n = 0;
  for (int i = begin; i < end && m_pool.SameHost(i, text, host); i++) {
    const char *t = m_pool.Text(i);
    int e = m_pool.Len(i);
    int c = (t[e - 1] == '/' && L < e) ? e - 1 : e;
    if (L < c) continue;
    // SameHost vouches for the first host bytes, so the comparison starts after them.
    int k = host;
    while (k < c && t[k] == text[k]) k++;
    if (k < c) {
      // Entries are sorted, so once an entry's byte is greater, no entry after it can match.
      if (static_cast<uint8_t>(t[k]) > static_cast<uint8_t>(text[k])) break;
      continue;
    }
    uint16_t code = m_pool.Code(i);
    if (klv::filter::CSortedUrlPool::IsDead(code)) continue;
    bool wild = (code & kWildBit) != 0;
    // Exact entries must match the whole probe and are ignored on a parent-only look-up. Wild
    // entries match any probe they prefix, so "a.com/x" stored from "a.com/x*" meets "a.com/xyz".
    if (!wild && (onlyWild || L != c)) continue;
    // Contradiction rules: against every earlier match of the same category from the
    // opposite list, the longer entry wins, and of two equally long ones the later
    // exact one.
    bool took = false;
    uint16_t plain = static_cast<uint16_t>(code & 0x7FFF);
    // Example: a wild yes entry "a.com/" of category 3, matched first, is taken over by the longer
    // not entry "a.com/x/" of category 3, so the category ends up in the no mask.
    for (int j = 0; j < n; j++) {
      if ((codes[j] & kCategoryMask) != (code & kCategoryMask) || !((codes[j] ^ code) & kNotBit))
        continue;
      if (e > lens[j] || (e == lens[j] && !wild)) {
        codes[j] = plain;
        lens[j] = static_cast<int16_t>(e);
        took = true;
      }
    }
    if (!took && n < kMaxMatches) {
      codes[n] = plain;
      lens[n] = static_cast<int16_t>(e);
      n++;
    }
  }
  return n;
}

void CListO::Lookup(const CURLCoci &url, const CProbes *ahead, bool onlyWild, CMask &yes, CMask &no,
                    CMask &noMarker, CMask *yesParent, CMask *noParent) const {
  yes.ClearAll();
  no.ClearAll();
  noMarker.ClearAll();
  // An empty list (the usual exception and user databases) holds nothing for any text.
  if (!m_holds.load(std::memory_order_acquire)) return;
  uint16_t codes[kMaxMatches];
  int16_t lens[kMaxMatches];
  CReadLock lock(m_lock);
  const bool exprs = m_exprOn && m_exprs->count() > 0;
  if (m_pool.Count() == 0 && !exprs) return;
  // The texts the parent-domain retry may look up are known before the first look-up:
  // unless the caller asked for them already, their hash slots are asked for at once, so
  // that their cache misses overlap.
  CProbes own;
  // Lookup builds its own probes with this list's domain-search setting and its pool's
  // HasBigIndex; probes passed in as ahead are used as they are and are not prefetched again.
  if (!ahead) own.Make(url, m_domainSearch, m_pool.HasBigIndex());
  const CProbes &probes = ahead ? *ahead : own;
  int usable = probes.Usable(m_domainSearch, m_domainSearchLen);
  if (!ahead) PrefetchLocked(probes, usable);
  const CProbes::CProbe *p = probes.m_probe;
  // The full key fills yes, no and noMarker but never the parent masks. The parents, tried below
  // only until yes or no tests true, fill the parent masks as well.
  if (usable > 0 && p[0].text)
    ApplyCodes(codes, MatchLocked(p[0], onlyWild, codes, lens), yes, no, noMarker, nullptr,
               nullptr);
  // Patterns are checked against the full key only, never against a parent domain, and add nothing
  // to noMarker.
  if (exprs) {
    CMask ey, en;
    m_exprs->check(url.CociText(), ey, en);
    yes |= ey;
    no |= en;
  }
  // (operator! is the complement)
  for (int i = 1; i < usable && !static_cast<bool>(yes) && !static_cast<bool>(no); i++)
    if (p[i].text)
      ApplyCodes(codes, MatchLocked(p[i], onlyWild, codes, lens), yes, no, noMarker, yesParent,
                 noParent);
}

void CListO::PrefetchLocked(const CProbes &probes, int usable) const {
  for (int i = 0; i < usable; i++)
    if (probes.m_probe[i].text) m_pool.PrefetchGroup(probes.m_probe[i].hash);
}

// A caller can build one CProbes, prefetch it here on each list, and then pass it to CheckURL, so
// Lookup neither rebuilds it nor prefetches it.
void CListO::Prefetch(const CProbes &probes) const {
  if (!m_holds.load(std::memory_order_acquire)) return;
  CReadLock lock(m_lock);
  if (m_pool.Count() == 0) return;
  PrefetchLocked(probes, probes.Usable(m_domainSearch, m_domainSearchLen));
}

void CListO::CheckURL(const CURLCoci &url, const CProbes &probes, CMask &yes, CMask &no,
                      CMask *yesParent, CMask *noParent) const {
  // Marker not codes go to scratch and are lost; only noParent still receives them.
  CMask scratch;
  Lookup(url, &probes, false, yes, no, scratch, yesParent, noParent);
}

void CListO::CheckURL(const CURLCoci &url, CMask &yes, CMask &no, CMask &noMarker, CMask *yesParent,
                      CMask *noParent) const {
  Lookup(url, nullptr, false, yes, no, noMarker, yesParent, noParent);
}

void CListO::CheckURL(const CURLCoci &url, CMask &yes, CMask &no, CMask *yesParent,
                      CMask *noParent) const {
  CMask scratch;
  Lookup(url, nullptr, false, yes, no, scratch, yesParent, noParent);
}

void CListO::CheckParentURL(const CURLCoci &url, CMask &yes, CMask &no, CMask &noMarker) const {
  Lookup(url, nullptr, true, yes, no, noMarker, nullptr, nullptr);
}

void CListO::CheckParentURL(const CURLCoci &url, CMask &yes, CMask &no) const {
  CMask scratch;
  Lookup(url, nullptr, true, yes, no, scratch, nullptr, nullptr);
}

int CListO::GetFirstPosition(uint16_t code) const {
  CReadLock lock(m_lock);
  return ScanLocked(0, code);
}

int CListO::ScanLocked(int from, uint16_t code) const {
  // Codes are compared under the mask 0x5FFF, so bits outside it are ignored.
  for (int i = from; i < m_pool.Count(); i++)
    if ((m_pool.Code(i) & 0x5FFF) == code) return i;
  return -1;
}

int CListO::GetNextPosition(int pos, uint16_t code) const {
  CReadLock lock(m_lock);
  return pos < 0 ? -1 : ScanLocked(pos + 1, code);
}

void CListO::GetAtPosition(int pos, char *out, int size) const {
  if (!out || size <= 0) return;
  // out is emptied before the lock is taken, so a bad pos leaves an empty string.
  out[0] = 0;
  CReadLock lock(m_lock);
  if (pos < 0 || pos >= m_pool.Count()) return;
  int n = m_pool.Len(pos);
  if (n > size - 1) n = size - 1;
  memcpy(out, m_pool.Text(pos), static_cast<size_t>(n));
  // The '*' dropped when the entry was stored comes back for wild entries when there is room.
  if ((m_pool.Code(pos) & kWildBit) && n < size - 1) out[n++] = '*';
  out[n] = 0;
}

int CListO::GetFirstPositionExpressions(uint16_t code) const {
  CReadLock lock(m_lock);
  // Returns -1 while expressions are off, even when patterns are still stored.
  return m_exprOn ? m_exprs->getFirstPos(code) : -1;
}

int CListO::GetNextPositionExpressions(int pos, uint16_t code) const {
  CReadLock lock(m_lock);
  return m_exprOn ? m_exprs->getNextPos(pos, code) : -1;
}

void CListO::GetAtPositionExpressions(int pos, char *out, int size) const {
  if (!out || size <= 0) return;
  out[0] = 0;
  CReadLock lock(m_lock);
  if (m_exprOn && pos >= 0 && pos < m_exprs->count()) m_exprs->getExpressionAt(pos, out, size);
}

bool CListO::Consolidate(CListO &other) {
  if (&other == this) return false;
  // This list's lock is taken before the other's, and on return both CChange destructors refresh
  // m_holds.
  CChange mine(*this);
  CChange theirs(other);
  const klv::filter::CSortedUrlPool &o = other.m_pool;
  int n = m_pool.Count(), m = o.Count();
  // Walk both sorted lists; an entry of this list dies when the other holds the same
  // text, category and wildcard bit in the opposite list.
  for (int i = 0, j = 0; i < n && j < m;) {
    // Compare orders both sorted pools, so the walk advances whichever side compares lower.
    int c =
        klv::filter::CSortedUrlPool::Compare(m_pool.Text(i), m_pool.Len(i), o.Text(j), o.Len(j));
    if (c > 0) {
      j++;
      continue;
    }
    if (c == 0) {
      uint16_t mc = m_pool.Code(i);
      // Every entry of the other list with this same text is checked, since one text may carry
      // several codes.
      for (int k = j; k < m && o.Len(k) == m_pool.Len(i) &&
                      memcmp(o.Text(k), m_pool.Text(i), static_cast<size_t>(o.Len(k))) == 0;
           k++) {
        uint16_t oc = o.Code(k);
        if (klv::filter::CSortedUrlPool::IsDead(mc) || klv::filter::CSortedUrlPool::IsDead(oc))
          continue;
        if (((mc ^ oc) & kNotBit) && (mc & kCategoryMask) == (oc & kCategoryMask) &&
            (mc & kWildBit) == (oc & kWildBit)) {
          m_pool.SetCode(i, klv::filter::CSortedUrlPool::kDeadCode);
          break;
        }
      }
    }
    i++;
  }
  bool ok = true;
  // All of the other list's entries are appended, dead ones too, and the pool is sorted again. The
  // other list is then emptied and its patterns are discarded, not merged, even when this fails.
  for (int j = 0; j < m && ok; j++) ok = m_pool.Append(o.Text(j), o.Len(j), o.Code(j));
  if (ok) ok = SortAndIndexLocked();
  other.m_pool.Free();
  other.m_exprs->Clear();
  return ok;
}

void CListO::SetExpressionsStatus(bool on) {
  CChange lock(*this);
  m_exprOn = on;
}

bool CListO::GetExpressionsStatus() const {
  CReadLock lock(m_lock);
  return m_exprOn;
}

void CListO::SetDomainSearch(bool on) {
  CChange lock(*this);
  m_domainSearch = on;
}

bool CListO::GetDomainSearch() const {
  CReadLock lock(m_lock);
  return m_domainSearch;
}

void CListO::SetDomainSearchLen(int len) {
  CChange lock(*this);
  m_domainSearchLen = len;
}

int CListO::GetDomainSearchLen() const {
  CReadLock lock(m_lock);
  return m_domainSearchLen;
}

void CListO::SwapContents(CListO &other) {
  if (&other == this) return;
  CChange mine(*this);
  CChange theirs(other);
  // Only the entries and the pattern lists trade places; each list keeps its own settings.
  m_pool.SwapEntries(other.m_pool);
  m_exprs.swap(other.m_exprs);
}

bool CListO::CopyFrom(const CListO &other) {
  if (&other == this) return true;
  klv::filter::CSortedUrlPool pool(kDefaultPoolStep, kDefaultEntryStep);
  std::unique_ptr<ExpressionList> exprs;
  bool exprOn, domainSearch;
  int domainSearchLen;
  uint16_t curCode;
  {
    // Copies into locals under the other list's read lock, then swaps them in under this list's
    // write lock. The two locks are therefore never held together, and a failed copy leaves this
    // list as it was.
    CReadLock lock(other.m_lock);
    if (!pool.CopyFrom(other.m_pool)) return false;
    exprs = other.m_exprs->Copy();
    if (!exprs) return false;
    exprOn = other.m_exprOn;
    domainSearch = other.m_domainSearch;
    domainSearchLen = other.m_domainSearchLen;
    curCode = other.m_curCode;
  }
  {
    CChange lock(*this);
    m_pool.Swap(pool);
    m_exprs.swap(exprs);
    m_exprOn = exprOn;
    m_domainSearch = domainSearch;
    m_domainSearchLen = domainSearchLen;
    m_curCode = curCode;
  }
  // What this list held goes with pool and exprs, outside the lock.
  return true;
}

// ---- list files and package sections ----

namespace {

// Bytes below 32 and 127; such a byte, '\n' for one, would not read back as the same line.
bool HasControlBytes(const char *t, int n) {
  for (int i = 0; i < n; i++)
    if (static_cast<uint8_t>(t[i]) < 32 || t[i] == 127) return true;
  return false;
}

}  // namespace

bool CListO::AddLineLocked(const char *line, int len, uint16_t code) {
  CURLCoci url;
  int status = url.CreateFromListLine(line, len);
  // Status 1 is taken as a line to skip, and any other non-zero status as a failure.
  if (status == 1) return true;
  if (status != 0) return false;
  if (m_exprOn && url.IsExpression()) {
    char buf[kTextSize];
    url.URLCociNoSlash(buf);
    m_exprs->add(buf, code);
    return true;
  }
  // Appended unsorted; the caller's FinAdd sorts and indexes the pool.
  return AppendTextLocked(url.CociText(), url.CociLen(), code);
}

bool CListO::AddFile(const char *path, uint16_t code, bool enciphered) {
  if (!path) return false;
  CCheckedFile f(path, enciphered ? "rb" : "r");
  // A file that cannot be opened adds nothing and is not an error.
  if (!f) return true;
  FileEncoder reader(crp::PackageKey(), f.Get(), true, true);
  // The write lock is held for the whole file, and entries added before a failure stay.
  CChange lock(*this);
  m_curCode = code;
  // Next also stops at an empty line, so the file's later lines are not added.
  for (klv::filter::CFileLines lines(reader); lines.Next();) {
    if (!AddLineLocked(lines.Text(), lines.Length(), code)) {
      syslog(LOG_ERR, "CListO::AddFile: %s: out of memory", path);
      return false;
    }
  }
  if (reader.error()) {
    syslog(LOG_ERR, "CListO::AddFile: %s: read error %d", path, reader.error());
    return false;
  }
  return true;
}

bool CListO::AddFromCRPFile(CRPDecoder &decoder, uint16_t code) {
  CChange lock(*this);
  m_curCode = code;
  klv::filter::CSectionLines lines(decoder);
  while (lines.Next()) {
    if (!AddLineLocked(lines.Text(), lines.Length(), code)) {
      // Entries added so far stay in the list, and the decoder is destroyed on every failure path.
      decoder.Destroy();
      return false;
    }
  }
  if (lines.Failed()) {
    decoder.Destroy();
    return false;
  }
  return true;
}

bool CListO::AddFileFromCRP(const char *path, const char *section, uint16_t code) {
  if (!path || !section) return false;
  CRPDecoder decoder;
  if (!decoder.Create(path) || !decoder.OpenFile(section)) return false;
  if (!AddFromCRPFile(decoder, code)) return false;
  // An empty line ends CSectionLines without a failure; EndOfFile then tells whether the whole
  // section was read.
  return decoder.EndOfFile();
}

// Writes the live pool entries of one category and list, then, when asked and when expressions are
// on, the matching patterns. It stops at the first put that fails.
bool CListO::WriteLinesLocked(const std::function<bool(const char *, int)> &put, bool notList,
                              int category, bool withExpressions) const {
  std::string line;
  int refused = 0;
  for (int i = 0; i < m_pool.Count(); i++) {
    uint16_t code = m_pool.Code(i);
    if (klv::filter::CSortedUrlPool::IsDead(code) || (code & kCategoryMask) != category ||
        ((code & kNotBit) != 0) != notList)
      continue;
    int n = m_pool.Len(i);
    // Entries shorter than three bytes are not written.
    if (n < 3) continue;
    if (HasControlBytes(m_pool.Text(i), n)) {
      refused++;
      continue;
    }
    line.assign(m_pool.Text(i), static_cast<size_t>(n));
    // The marker goes out as '?', before the wildcard's '*'.
    if (code & kMarkerBit) line += '?';
    if (code & kWildBit) line += '*';
    if (!put(line.data(), static_cast<int>(line.size()))) return false;
  }
  if (withExpressions && m_exprOn) {
    char buf[kLineSize];
    // On a not walk the every-category patterns match too, so they are written into every
    // category's not section.
    for (int p = m_exprs->getFirstPos(category, notList); p >= 0;
         p = m_exprs->getNextPos(p, category, notList)) {
      // Patterns are cut to kLineSize - 1 bytes.
      m_exprs->getExpressionAt(p, buf, sizeof buf);
      int n = static_cast<int>(strlen(buf));
      if (HasControlBytes(buf, n)) {
        refused++;
        continue;
      }
      if (!put(buf, n)) return false;
    }
  }
  if (refused)
    syslog(LOG_ERR, "CListO::WriteLines: %d entries with control characters not written", refused);
  return true;
}

bool CListO::WriteFile(const char *path, bool notList, int category, bool enciphered) const {
  if (!path) return false;
  CAtomicFile file(path);
  if (!file.Stream()) return false;
  bool ok;
  {
    FileEncoder writer(crp::PackageKey(), file.Stream(), false, enciphered);
    CReadLock lock(m_lock);
    ok = WriteLinesLocked(
        [&writer](const char *t, int n) {
          return writer.putLine(t, static_cast<unsigned long>(n)) == 0;
        },
        notList, category);
    // Flushed while the writer is still open. The block then closes the writer and drops the read
    // lock before Commit, which runs only when every line and the flush succeeded.
    if (ok) ok = writer.flush() == 0;
  }
  return ok && file.Commit();
}

bool CListO::WriteToCRPFile(CRPUpdater &updater, bool notList, int category) const {
  if (!updater.OpenFile()) return false;
  bool ok;
  {
    CReadLock lock(m_lock);
    ok = WriteLinesLocked([&updater](const char *t, int n) { return updater.PutLine(t, n) == 0; },
                          notList, category);
  }
  // CloseFile comes first in the && so that it runs even after a failed write.
  return updater.CloseFile() && ok;
}

bool CListO::WriteFileToCRP(const char *path, const char *section, bool notList,
                            int category) const {
  if (!path || !section) return false;
  CRPEncoder encoder;
  if (!encoder.Create(path) || !encoder.OpenFile(section)) {
    encoder.Destroy();
    return false;
  }
  bool ok;
  {
    CReadLock lock(m_lock);
    // false: patterns are not written into this section.
    ok = WriteLinesLocked([&encoder](const char *t, int n) { return encoder.PutLine(t, n) == 0; },
                          notList, category, false);
  }
  // As above, CloseFile runs even after a failed write, and the encoder is destroyed either way.
  ok = encoder.CloseFile() && ok;
  encoder.Destroy();
  return ok;
}
