// CSortedUrlPool is the packed store shared by the sorted URL list (CListO) and the
// pattern list (CSearchUrl): every entry text lives back to back in one byte pool,
// and one array holds each entry's pool offset (32 bits, never a pointer, since the pool
// moves when it grows), its length (int16_t) and its 16-bit list code side by side, eight
// bytes an entry, so that a lookup reads an entry's three fields from one cache line.
// Nothing is allocated per entry.
//
// After Sort the entries are in the list order (bytes compared as unsigned values, a
// prefix before the longer text, equal texts in their order of arrival) and the pool
// is rewritten in that order, so a host group is one contiguous run of bytes.
// BuildIndex groups the sorted entries by host text (the bytes before the first '/' or
// '?'). Host groups are found by a binary search over the group starts; above
// kBigIndexThreshold entries an open-addressing hash of the host key (host text plus
// the byte that ends it) to the group's first entry replaces the search and the group
// arrays, so a lookup costs one probe whatever the size of the list; a slot (8 bytes)
// also holds that entry's pool offset, so that its text is read without waiting for the
// entry.
//
// The pool owns all its memory. It takes no lock: its owner (CListO, CSearchUrl)
// guards it with its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace klv::filter {

class CSortedUrlPool {
 public:
  static constexpr uint16_t kDeadCode = 255;
  static constexpr int kBigIndexThreshold = 10000;
  static constexpr int kMinEntryLen = 4;
  static constexpr int kMaxEntryLen = 32767;

  CSortedUrlPool(uint32_t poolStep, int entryStep);
  ~CSortedUrlPool();
  CSortedUrlPool(const CSortedUrlPool &) = delete;
  CSortedUrlPool &operator=(const CSortedUrlPool &) = delete;

  // Exchanges every entry, index and growth step with other.
  void Swap(CSortedUrlPool &other);
  // Exchanges every entry and index with other; each keeps its own growth steps.
  void SwapEntries(CSortedUrlPool &other);
  // Makes this pool a copy of other that answers every lookup, walk and change as other
  // would: the same entries at the same pool offsets, the same host groups or host hash,
  // the same growth steps. Only what other uses is copied (its entries, its used pool
  // bytes), so the copy's first addition grows it by a step. False, and this pool left
  // empty, when memory runs out.
  bool CopyFrom(const CSortedUrlPool &other);
  void SetSteps(uint32_t poolStep, int entryStep);
  uint32_t PoolStep() const { return m_poolStep; }
  int EntryStep() const { return m_entryStep; }

  // Frees the pool, the arrays and both indexes; counts and capacities become 0.
  void Free();

  int Count() const { return m_count; }
  // Entries the arrays hold, and the pool's used size and capacity in bytes.
  int Capacity() const { return m_cap; }
  uint32_t PoolUsed() const { return m_poolUsed; }
  uint32_t PoolCapacity() const { return m_poolCap; }
  const char *Text(int i) const { return m_pool + m_entries[i].pos; }
  int Len(int i) const { return m_entries[i].len; }
  uint16_t Code(int i) const { return m_entries[i].code; }
  void SetCode(int i, uint16_t code) { m_entries[i].code = code; }
  // Marks an entry dead with length 0, so that the next Sort drops it.
  void Erase(int i) {
    m_entries[i].code = kDeadCode;
    m_entries[i].len = 0;
  }
  static bool IsDead(uint16_t code) { return (code & 0x1FFF) == kDeadCode; }

  // Appends one entry at the end, unsorted. False when memory runs out or the length
  // is not 1..kMaxEntryLen.
  bool Append(const char *text, int len, uint16_t code);
  // Drops entries shorter than kMinEntryLen, sorts stably, removes an entry equal in
  // text and code to the one before it, and rewrites the pool in sorted order.
  // Returns false (the list unchanged) when memory runs out.
  bool Sort();
  // Rebuilds the host groups, and the host hash when the list is above the threshold.
  bool BuildIndex();
  // Shrinks the entry arrays to the entry count and the pool to its used size, for a
  // list that stays as loaded; the next addition grows them again by a step. A shrink
  // that the allocator refuses leaves that block as it was.
  void AdjustBuffers();
  bool HasGroups() const { return m_indexed; }
  bool HasBigIndex() const { return m_hashMask != 0; }

  // Where the host group of the text whose host is its first hostLen bytes begins;
  // false when no group has that host. The group's entries are those from begin, below
  // end, for which SameHost holds (end may lie past the group: callers stop at the first
  // entry of another host, so a lookup never walks a large group to its end). The index
  // must be current.
  bool FindGroup(const char *text, int len, int hostLen, int &begin, int &end) const;
  // The same with the key's hash from KeyHash (read only when the list has its host
  // hash), for a caller that hashed its keys ahead to prefetch their slots.
  bool FindGroup(const char *text, int len, int hostLen, uint64_t hash, int &begin, int &end) const;
  // The hash of the host key of such a text (the same for every list).
  static uint64_t KeyHash(const char *text, int len, int hostLen);
  // Asks the processor for the host-hash slot of that key ahead of FindGroup, so that the
  // cache misses of several keys overlap instead of following one another. A hint only:
  // nothing is read.
  void PrefetchGroup(uint64_t hash) const {
    if (m_hashMask) __builtin_prefetch(m_hash + (static_cast<uint32_t>(hash) & m_hashMask));
  }
  // Whether entry i has the host text host.
  bool SameHost(int i, const char *host, int hostLen) const;

  // Inserts one entry in its sorted place and keeps the host groups right. -1 for an
  // empty or too short text, -2 when the host hash exists (the caller appends and
  // sorts instead), -3 when memory runs out.
  int Insert(const char *text, int len, uint16_t code);

  // Number of bytes before the first '/' or '?' (or the whole length).
  static int HostLen(const char *text, int len);
  // Skips a scheme prefix: when the first '/' after the first byte is preceded by ':'
  // and followed by '/', the text starts after that "//".
  static void SkipScheme(const char *&text, int &len);
  // Sort order of two texts: <0, 0 or >0.
  static int Compare(const char *a, int alen, const char *b, int blen);

 private:
  struct Entry {
    uint32_t pos;  // offset of the text in the pool
    int16_t len;
    uint16_t code;
  };
  static_assert(sizeof(Entry) == 8, "an entry is eight bytes");

  bool GrowEntries();
  bool GrowPool(int n);
  uint32_t AddToPool(const char *text, int len);
  int SearchGroups(const char *key, int keyLen) const;
  void FreeIndex();
  // Frees everything and returns false: CopyFrom's way out when memory runs out.
  bool CopyFailed();

  char *m_pool = nullptr;
  uint32_t m_poolUsed = 0;
  uint32_t m_poolCap = 0;
  Entry *m_entries = nullptr;
  int m_count = 0;
  int m_cap = 0;
  uint32_t m_poolStep;
  int m_entryStep;

  bool m_indexed = false;
  // Host groups of a small list: start of each group and the sentinel (the entry
  // count), and the host lengths. Empty while the host hash serves.
  std::vector<int32_t> m_groupStart;
  std::vector<int16_t> m_groupHostLen;
  // Host hash of a large list: a slot's low 32 bits = first entry of the group + 1, with
  // the top 8 bits of the key's hash in their top 8 bits while entries fit in 24 bits; its
  // high 32 bits = that entry's pool offset. 0 is empty.
  uint64_t *m_hash = nullptr;
  uint32_t m_hashMask = 0;
  bool m_hashTagged = false;
};

}  // namespace klv::filter
