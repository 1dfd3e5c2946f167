// CMapLongToPtr maps unsigned 32-bit keys (client IPv4 addresses, ids) to untyped
// pointers. Pairs are appended to a pool in insertion order; an index of pool slots is
// kept in ascending key order and searched by binary search. The map never owns,
// frees or inspects the values. Storage grows by 20,000 entries at a time; the pool is
// compacted after 10,000 erasures.
// No lock: owners guard the map with their own CCriticalSection.
#pragma once

#include <stdint.h>

#include <vector>

class CMapLongToPtr {
 public:
  CMapLongToPtr() = default;
  ~CMapLongToPtr() = default;
  CMapLongToPtr(const CMapLongToPtr &) = delete;
  CMapLongToPtr &operator=(const CMapLongToPtr &) = delete;

  // Frees all storage; the map is empty and ready for use. Values are not touched.
  void Clear();
  // True with the entry's index when key is present; false with the index at which it belongs.
  bool Seek(uint32_t key, int &index) const;
  // True and the value when key is present; false with value untouched otherwise.
  bool Check(uint32_t key, void *&value) const;
  // Replaces the value of a present key, else inserts the pair at its sorted place.
  // Returns false only when the storage cannot grow (the map is then unchanged).
  bool Add(uint32_t key, void *value);
  void Erase(uint32_t key);
  // An index outside 0 .. size - 1 changes nothing.
  void EraseAt(int index);
  int GetSize() const { return m_nSize; }
  // The entry at an index of the key order; false when the index is out of range.
  bool GetAt(int index, uint32_t &key, void *&value) const;
  // Makes room for one more entry; false when the storage cannot grow.
  bool AddMem();

 private:
  struct Pair {
    uint32_t key;
    void *value;
  };
  void Compact();

  std::vector<int32_t> m_index;  // pool slots in key order; size() is the index capacity
  std::vector<Pair> m_pool;      // size() is the pool capacity
  int m_nSize = 0;               // entries in the index
  int m_nPoolCount = 0;          // pairs written to the pool, erased ones included
  int m_nErasures = 0;           // since the last compaction
};
