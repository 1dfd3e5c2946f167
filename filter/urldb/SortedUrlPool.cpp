#include "filter/urldb/SortedUrlPool.h"

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace {

// Large blocks ask for transparent huge pages: a list of a million entries is touched
// at random by every lookup, and with 4 KiB pages both its first filling (one page
// fault per page) and the lookups (TLB misses) pay for the small pages.
void AdviseHuge(void *p, size_t bytes) {
  constexpr size_t kMin = 4u << 20;
  if (!p || bytes < kMin) return;
  uintptr_t page = 4096;
  uintptr_t a = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  uintptr_t e = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
#ifdef MADV_HUGEPAGE
  if (e > a) madvise(reinterpret_cast<void *>(a), e - a, MADV_HUGEPAGE);
#endif
}

// Grows a malloc'ed array with realloc, so large arrays move by remapping pages
// instead of copying them.
template <typename T>
bool ReallocArray(T *&p, size_t n) {
  size_t bytes = n * sizeof(T);
  void *q = realloc(p, bytes > 0 ? bytes : 1);
  if (!q) return false;
  p = static_cast<T *>(q);
  AdviseHuge(q, bytes);
  return true;
}

inline uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

uint64_t HashKey(const char *p, int n) {
  uint64_t h = 0x9E3779B97F4A7C15ULL ^ static_cast<uint64_t>(n);
  while (n >= 8) {
    uint64_t v;
    memcpy(&v, p, 8);
    h = (h ^ v) * 0x100000001B3ULL;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  uint64_t v = 0;
  memcpy(&v, p, static_cast<size_t>(n));
  return Mix(h ^ v);
}

// First 8 bytes, most significant first, zero padded: orders like the texts as long as
// they hold no NUL byte (they never do: they come from C strings).
inline uint64_t Prefix8(const char *t, int len) {
  uint64_t k = 0;
  int n = len < 8 ? len : 8;
  for (int i = 0; i < n; i++)
    k |= static_cast<uint64_t>(static_cast<uint8_t>(t[i])) << (56 - 8 * i);
  return k;
}

// The host key: the host text and the byte that ends it, when there is one.
inline int KeyLen(int len, int hostLen) {
  return hostLen < len ? hostLen + 1 : hostLen;
}

struct SortRec {
  uint64_t prefix;
  uint32_t pos;
  int16_t len;
  uint16_t code;
};

}  // namespace

namespace klv::filter {

CSortedUrlPool::CSortedUrlPool(uint32_t poolStep, int entryStep)
    : m_poolStep(poolStep ? poolStep : 1), m_entryStep(entryStep > 0 ? entryStep : 1) {}

CSortedUrlPool::~CSortedUrlPool() {
  Free();
}

void CSortedUrlPool::Swap(CSortedUrlPool &o) {
  std::swap(m_pool, o.m_pool);
  std::swap(m_poolUsed, o.m_poolUsed);
  std::swap(m_poolCap, o.m_poolCap);
  std::swap(m_entries, o.m_entries);
  std::swap(m_count, o.m_count);
  std::swap(m_cap, o.m_cap);
  std::swap(m_poolStep, o.m_poolStep);
  std::swap(m_entryStep, o.m_entryStep);
  std::swap(m_indexed, o.m_indexed);
  m_groupStart.swap(o.m_groupStart);
  m_groupHostLen.swap(o.m_groupHostLen);
  std::swap(m_hash, o.m_hash);
  std::swap(m_hashMask, o.m_hashMask);
  std::swap(m_hashTagged, o.m_hashTagged);
}

void CSortedUrlPool::SwapEntries(CSortedUrlPool &o) {
  uint32_t poolStep = m_poolStep, otherPoolStep = o.m_poolStep;
  int entryStep = m_entryStep, otherEntryStep = o.m_entryStep;
  Swap(o);
  SetSteps(poolStep, entryStep);
  o.SetSteps(otherPoolStep, otherEntryStep);
}

bool CSortedUrlPool::CopyFrom(const CSortedUrlPool &o) {
  if (&o == this) return true;
  Free();
  m_poolStep = o.m_poolStep;
  m_entryStep = o.m_entryStep;
  // The entries keep their pool offsets, and the host hash its copies of them: the used
  // bytes are copied as they lie, dead entries and all.
  if (o.m_count > 0) {
    if (!ReallocArray(m_entries, static_cast<size_t>(o.m_count))) return CopyFailed();
    memcpy(m_entries, o.m_entries, static_cast<size_t>(o.m_count) * sizeof(*m_entries));
    m_count = m_cap = o.m_count;
  }
  if (o.m_poolUsed > 0) {
    if (!ReallocArray(m_pool, o.m_poolUsed)) return CopyFailed();
    memcpy(m_pool, o.m_pool, o.m_poolUsed);
    m_poolUsed = m_poolCap = o.m_poolUsed;
  }
  try {
    m_groupStart = o.m_groupStart;
    m_groupHostLen = o.m_groupHostLen;
  } catch (const std::bad_alloc &) {
    return CopyFailed();
  }
  if (o.m_hash) {
    size_t slots = static_cast<size_t>(o.m_hashMask) + 1;
    if (!ReallocArray(m_hash, slots)) return CopyFailed();
    memcpy(m_hash, o.m_hash, slots * sizeof(*m_hash));
    m_hashMask = o.m_hashMask;
    m_hashTagged = o.m_hashTagged;
  }
  m_indexed = o.m_indexed;
  return true;
}

bool CSortedUrlPool::CopyFailed() {
  Free();
  return false;
}

void CSortedUrlPool::SetSteps(uint32_t poolStep, int entryStep) {
  m_poolStep = poolStep ? poolStep : 1;
  m_entryStep = entryStep > 0 ? entryStep : 1;
}

void CSortedUrlPool::FreeIndex() {
  free(m_hash);
  m_hash = nullptr;
  m_hashMask = 0;
  m_hashTagged = false;
  m_indexed = false;
  std::vector<int32_t>().swap(m_groupStart);
  std::vector<int16_t>().swap(m_groupHostLen);
}

void CSortedUrlPool::Free() {
  free(m_pool);
  free(m_entries);
  m_pool = nullptr;
  m_entries = nullptr;
  m_poolUsed = m_poolCap = 0;
  m_count = m_cap = 0;
  FreeIndex();
}

int CSortedUrlPool::HostLen(const char *t, int len) {
  for (int i = 0; i < len; i++)
    if (t[i] == '/' || t[i] == '?') return i;
  return len;
}

void CSortedUrlPool::SkipScheme(const char *&t, int &len) {
  if (len < 2) return;
  const char *slash = static_cast<const char *>(memchr(t + 1, '/', static_cast<size_t>(len - 1)));
  if (!slash) return;
  int p = static_cast<int>(slash - t);
  if (t[p - 1] == ':' && p + 1 < len && t[p + 1] == '/') {
    t += p + 2;
    len -= p + 2;
  }
}

int CSortedUrlPool::Compare(const char *a, int alen, const char *b, int blen) {
  int n = alen < blen ? alen : blen;
  int c = memcmp(a, b, static_cast<size_t>(n));
  if (c) return c;
  return alen - blen;
}

// Both growths take at least one step, and half the current size when that is more:
// realloc may have to copy, and fixed steps would copy a large list over and over.
bool CSortedUrlPool::GrowEntries() {
  if (m_count + 5 < m_cap) return true;
  size_t step = static_cast<size_t>(m_entryStep);
  if (step < static_cast<size_t>(m_cap) / 2) step = static_cast<size_t>(m_cap) / 2;
  size_t cap = static_cast<size_t>(m_cap) + step;
  while (static_cast<size_t>(m_count) + 5 >= cap) cap += step;
  if (cap > 0x7FFFFFF0) return false;
  if (!ReallocArray(m_entries, cap)) return false;
  m_cap = static_cast<int>(cap);
  return true;
}

bool CSortedUrlPool::GrowPool(int n) {
  uint64_t need = static_cast<uint64_t>(m_poolUsed) + static_cast<uint64_t>(n) + 256;
  if (need < m_poolCap) return true;
  uint64_t step = m_poolStep;
  if (step < m_poolCap / 2) step = m_poolCap / 2;
  uint64_t cap = m_poolCap;
  while (need >= cap) cap += step;
  if (cap > 0xFFFFFFF0ULL) return false;
  if (!ReallocArray(m_pool, static_cast<size_t>(cap))) return false;
  m_poolCap = static_cast<uint32_t>(cap);
  return true;
}

uint32_t CSortedUrlPool::AddToPool(const char *text, int len) {
  uint32_t at = m_poolUsed;
  memcpy(m_pool + at, text, static_cast<size_t>(len));
  m_poolUsed += static_cast<uint32_t>(len);
  return at;
}

bool CSortedUrlPool::Append(const char *text, int len, uint16_t code) {
  if (len <= 0 || len > kMaxEntryLen) return false;
  if (!GrowEntries() || !GrowPool(len)) return false;
  m_entries[m_count] = {AddToPool(text, len), static_cast<int16_t>(len), code};
  m_count++;
  return true;
}

bool CSortedUrlPool::Sort() {
  std::vector<SortRec> recs;
  try {
    recs.reserve(static_cast<size_t>(m_count));
  } catch (const std::bad_alloc &) {
    return false;
  }
  AdviseHuge(recs.data(), recs.capacity() * sizeof(SortRec));
  for (int i = 0; i < m_count; i++) {
    const Entry &e = m_entries[i];
    if (e.len < kMinEntryLen) continue;
    recs.push_back({Prefix8(Text(i), e.len), e.pos, e.len, e.code});
  }
  // Entries of equal text keep their order of arrival: their pool offsets grow in that
  // order (appends go to the end of the pool, a sort rewrites the pool in list order,
  // and a sorted insertion goes after the equal texts and to the end of the pool), so
  // the offset breaks ties and an in-place sort is stable.
  const char *pool = m_pool;
  std::sort(recs.begin(), recs.end(), [pool](const SortRec &a, const SortRec &b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    // Equal prefixes: both texts are at least 8 bytes long, or equal and shorter.
    int n = (a.len < b.len ? a.len : b.len) - 8;
    if (n > 0) {
      int c = memcmp(pool + a.pos + 8, pool + b.pos + 8, static_cast<size_t>(n));
      if (c) return c < 0;
    }
    if (a.len != b.len) return a.len < b.len;
    return a.pos < b.pos;
  });

  // Drop an entry equal in text and code to the one before it, and rewrite the pool in
  // the new order.
  size_t bytes = 0;
  size_t kept = 0;
  for (size_t i = 0; i < recs.size(); i++) {
    if (kept > 0) {
      const SortRec &p = recs[kept - 1];
      const SortRec &r = recs[i];
      if (p.len == r.len && p.code == r.code &&
          memcmp(pool + p.pos, pool + r.pos, static_cast<size_t>(r.len)) == 0)
        continue;
    }
    recs[kept++] = recs[i];
    bytes += static_cast<size_t>(recs[i].len);
  }
  size_t cap = bytes + 512;
  char *np = static_cast<char *>(malloc(cap));
  if (!np) return false;
  AdviseHuge(np, cap);
  uint32_t at = 0;
  for (size_t i = 0; i < kept; i++) {
    memcpy(np + at, pool + recs[i].pos, static_cast<size_t>(recs[i].len));
    m_entries[i] = {at, recs[i].len, recs[i].code};
    at += static_cast<uint32_t>(recs[i].len);
  }
  free(m_pool);
  m_pool = np;
  m_poolUsed = at;
  m_poolCap = static_cast<uint32_t>(cap);
  m_count = static_cast<int>(kept);
  // Give back what the growth reserved beyond one step (shrinking never moves data).
  size_t want = kept + 6 + static_cast<size_t>(m_entryStep);
  if (want < static_cast<size_t>(m_cap)) {
    // A shrink that fails leaves the array as large as it was, so want fits.
    ReallocArray(m_entries, want);
    m_cap = static_cast<int>(want);
  }
  return true;
}

void CSortedUrlPool::AdjustBuffers() {
  if (m_count < m_cap) {
    // Shrinking never moves the entries, and a failed shrink leaves the array larger
    // than the new capacity, so it still holds m_count entries.
    ReallocArray(m_entries, static_cast<size_t>(m_count));
    m_cap = m_count;
  }
  if (m_pool && m_poolUsed < m_poolCap && ReallocArray(m_pool, m_poolUsed)) m_poolCap = m_poolUsed;
  try {
    m_groupStart.shrink_to_fit();
    m_groupHostLen.shrink_to_fit();
  } catch (const std::bad_alloc &) {
    // The index keeps its reserve; it is still complete.
  }
}

namespace {

// Whether the entry text t of n characters has the host text host: it starts with it and
// the host ends there (the text's end, a '/' or a '?').
inline bool HasHost(const char *t, int n, const char *host, int hostLen) {
  if (n < hostLen || memcmp(t, host, static_cast<size_t>(hostLen)) != 0) return false;
  return n == hostLen || t[hostLen] == '/' || t[hostLen] == '?';
}

}  // namespace

bool CSortedUrlPool::SameHost(int i, const char *host, int hostLen) const {
  return HasHost(Text(i), Len(i), host, hostLen);
}

bool CSortedUrlPool::BuildIndex() {
  FreeIndex();
  if (m_count > kBigIndexThreshold) {
    // Hash every distinct host key to the first entry of its host group. Keys follow the
    // sort order, so equal keys are neighbours and each is inserted once.
    size_t keys = 0;
    const char *prev = nullptr;
    int prevLen = -1;
    for (int i = 0; i < m_count; i++) {
      const char *t = Text(i);
      int kl = KeyLen(Len(i), HostLen(t, Len(i)));
      if (!prev || kl != prevLen || memcmp(t, prev, static_cast<size_t>(kl)) != 0) keys++;
      prev = t;
      prevLen = kl;
    }
    size_t slots = 1024;
    while (slots < keys + keys / 3 + 16) slots <<= 1;
    m_hash = static_cast<uint64_t *>(calloc(slots, sizeof(uint64_t)));
    if (!m_hash) return false;
    AdviseHuge(m_hash, slots * sizeof(uint64_t));
    m_hashMask = static_cast<uint32_t>(slots - 1);
    m_hashTagged = m_count < (1 << 24) - 1;
    const char *prevKey = nullptr;
    int prevKeyLen = -1, groupStart = 0, groupHost = -1;
    for (int i = 0; i < m_count; i++) {
      const char *t = Text(i);
      int h = HostLen(t, Len(i));
      if (h != groupHost || memcmp(t, Text(groupStart), static_cast<size_t>(h)) != 0) {
        groupStart = i;
        groupHost = h;
      }
      int kl = KeyLen(Len(i), h);
      if (kl == prevKeyLen && memcmp(t, prevKey, static_cast<size_t>(kl)) == 0) continue;
      prevKey = t;
      prevKeyLen = kl;
      uint64_t hv = HashKey(t, kl);
      uint32_t slot = static_cast<uint32_t>(groupStart) + 1;
      if (m_hashTagged) slot |= static_cast<uint32_t>(hv >> 56) << 24;
      uint32_t at = static_cast<uint32_t>(hv) & m_hashMask;
      while (m_hash[at]) at = (at + 1) & m_hashMask;
      m_hash[at] = static_cast<uint64_t>(m_entries[groupStart].pos) << 32 | slot;
    }
    m_indexed = true;
    return true;
  }
  try {
    const char *gText = nullptr;
    int gHost = -1;
    for (int i = 0; i < m_count; i++) {
      const char *t = Text(i);
      int h = HostLen(t, Len(i));
      if (!gText || h != gHost || memcmp(t, gText, static_cast<size_t>(h)) != 0) {
        m_groupStart.push_back(i);
        m_groupHostLen.push_back(static_cast<int16_t>(h));
        gText = t;
        gHost = h;
      }
    }
    m_groupStart.push_back(m_count);
  } catch (const std::bad_alloc &) {
    FreeIndex();
    return false;
  }
  m_indexed = true;
  return true;
}

int CSortedUrlPool::SearchGroups(const char *key, int keyLen) const {
  // Last group whose first entry's host key is not above key; -1 when none.
  int lo = 0, hi = static_cast<int>(m_groupHostLen.size()) - 1, found = -1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int e = m_groupStart[mid];
    int kl = KeyLen(Len(e), m_groupHostLen[mid]);
    if (Compare(Text(e), kl, key, keyLen) <= 0) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}

uint64_t CSortedUrlPool::KeyHash(const char *text, int len, int hostLen) {
  return HashKey(text, KeyLen(len, hostLen));
}

bool CSortedUrlPool::FindGroup(const char *text, int len, int hostLen, int &begin, int &end) const {
  return FindGroup(text, len, hostLen, m_hashMask ? KeyHash(text, len, hostLen) : 0, begin, end);
}

bool CSortedUrlPool::FindGroup(const char *text, int len, int hostLen, uint64_t hv, int &begin,
                               int &end) const {
  if (!m_indexed || m_count == 0) return false;
  if (m_hashMask) {
    uint32_t tag = m_hashTagged ? static_cast<uint32_t>(hv >> 56) : 0;
    uint32_t mask = m_hashTagged ? 0xFFFFFFu : 0xFFFFFFFFu;
    for (uint32_t at = static_cast<uint32_t>(hv) & m_hashMask;; at = (at + 1) & m_hashMask) {
      uint64_t slot = m_hash[at];
      if (!slot) return false;
      uint32_t s = static_cast<uint32_t>(slot);
      if (m_hashTagged && (s >> 24) != tag) continue;
      int first = static_cast<int>(s & mask) - 1;
      // The text of the group's first entry is read through the slot's copy of its pool
      // offset, so that its cache miss and that of the entry's length overlap.
      if (!HasHost(m_pool + (slot >> 32), Len(first), text, hostLen)) continue;
      begin = first;
      end = m_count;
      return true;
    }
  }
  int g = SearchGroups(text, KeyLen(len, hostLen));
  if (g < 0 || m_groupHostLen[g] != hostLen) return false;
  if (memcmp(Text(m_groupStart[g]), text, static_cast<size_t>(hostLen)) != 0) return false;
  begin = m_groupStart[g];
  end = m_groupStart[g + 1];
  return true;
}

int CSortedUrlPool::Insert(const char *text, int len, uint16_t code) {
  if (!HasGroups() && m_count > 0 && !BuildIndex()) return -3;
  if (len <= 0) return -1;
  if (HasBigIndex()) return -2;
  SkipScheme(text, len);
  if (len <= 1) return -1;
  char buf[kMaxEntryLen + 2];
  if (len > kMaxEntryLen - 1) return -1;
  memcpy(buf, text, static_cast<size_t>(len));
  if (!memchr(buf, '/', static_cast<size_t>(len))) buf[len++] = '/';
  int hostLen = HostLen(buf, len);
  if (!GrowEntries() || !GrowPool(len)) return -3;
  try {
    if (m_groupStart.empty()) m_groupStart.push_back(0);
    m_indexed = true;
    int kl = KeyLen(len, hostLen);
    int g = SearchGroups(buf, kl);
    int at;
    size_t firstShift;
    if (g >= 0 && m_groupHostLen[g] == hostLen &&
        memcmp(Text(m_groupStart[g]), buf, static_cast<size_t>(hostLen)) == 0) {
      // After every entry of the group that does not sort after the new one.
      at = m_groupStart[g];
      int end = m_groupStart[g + 1];
      while (at < end && Compare(Text(at), Len(at), buf, len) <= 0) at++;
      firstShift = static_cast<size_t>(g) + 1;
    } else {
      size_t ng = static_cast<size_t>(g + 1);
      at = m_groupStart[ng];
      m_groupStart.insert(m_groupStart.begin() + static_cast<long>(ng), at);
      m_groupHostLen.insert(m_groupHostLen.begin() + static_cast<long>(ng),
                            static_cast<int16_t>(hostLen));
      firstShift = ng + 1;
    }
    for (size_t k = firstShift; k < m_groupStart.size(); k++) m_groupStart[k]++;
    size_t tail = static_cast<size_t>(m_count - at);
    memmove(m_entries + at + 1, m_entries + at, tail * sizeof(*m_entries));
    m_entries[at] = {AddToPool(buf, len), static_cast<int16_t>(len), code};
    m_count++;
  } catch (const std::bad_alloc &) {
    return -3;
  }
  return 0;
}

}  // namespace klv::filter
