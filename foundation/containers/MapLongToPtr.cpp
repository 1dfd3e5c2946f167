/*
 * Maps 32-bit keys to untyped pointers. Pairs are appended to m_pool and stay in place until
 * compaction, while m_index keeps their pool positions sorted by key for Seek's binary search. Add
 * overwrites the value of a key already present, and erasing removes only the index entry. After
 * more than 10,000 erasures Compact rewrites the pool in key order. The shown code never deletes
 * what the pointers refer to.
 */
#include "foundation/containers/MapLongToPtr.h"

#include <string.h>
#include <syslog.h>

#include <new>

namespace {
constexpr int kStep = 20000;
constexpr int kCompactAfter = 10000;
}  // namespace

void CMapLongToPtr::Clear() {
  std::vector<int32_t>().swap(m_index);
  std::vector<Pair>().swap(m_pool);
  m_nSize = 0;
  m_nPoolCount = 0;
  m_nErasures = 0;
}

// Keys are unique, so a hit is the only match. On a miss, index is the insertion position, from 0
// to m_nSize.
bool CMapLongToPtr::Seek(uint32_t key, int &index) const {
  int lower = -1, upper = m_nSize;
  while (upper - lower > 1) {
    int middle = lower + (upper - lower) / 2;
    uint32_t k = m_pool[m_index[middle]].key;
    if (key < k) {
      upper = middle;
    } else if (key > k) {
      lower = middle;
    } else {
      index = middle;
      return true;
    }
  }
  index = upper;
  return false;
}

bool CMapLongToPtr::Check(uint32_t key, void *&value) const {
  int index;
  if (!Seek(key, index)) return false;
  value = m_pool[m_index[index]].value;
  return true;
}

bool CMapLongToPtr::AddMem() {
  try {
    // Steps of 20,000 with a margin of 5 leave room for the memmove and the pool write in Add.
    if (m_nSize + 5 >= static_cast<int>(m_index.size())) m_index.resize(m_index.size() + kStep);
    if (m_nPoolCount + 5 >= static_cast<int>(m_pool.size())) m_pool.resize(m_pool.size() + kStep);
  } catch (const std::bad_alloc &) {
    syslog(LOG_ERR, "CMapLongToPtr::AddMem: out of memory for %d entries", m_nSize);
    return false;
  }
  return true;
}

bool CMapLongToPtr::Add(uint32_t key, void *value) {
  int index;
  if (Seek(key, index)) {
    // An existing key keeps its place and pool slot; only the value changes.
    m_pool[m_index[index]].value = value;
    return true;
  }
  if (!AddMem()) return false;
  memmove(&m_index[index + 1], &m_index[index],
          static_cast<size_t>(m_nSize - index) * sizeof(int32_t));
  // The new pair goes at m_nPoolCount, past any erased pairs, so the pool slot of an erased pair
  // is not reused before Compact.
  m_pool[m_nPoolCount] = Pair{key, value};
  m_index[index] = m_nPoolCount;
  ++m_nPoolCount;
  ++m_nSize;
  return true;
}

void CMapLongToPtr::Erase(uint32_t key) {
  int index;
  if (Seek(key, index)) EraseAt(index);
}

void CMapLongToPtr::EraseAt(int index) {
  if (index < 0 || index >= m_nSize) return;
  memmove(&m_index[index], &m_index[index + 1],
          static_cast<size_t>(m_nSize - index - 1) * sizeof(int32_t));
  --m_nSize;
  if (++m_nErasures > kCompactAfter) {
    m_nErasures = 0;
    Compact();
  }
}

void CMapLongToPtr::Compact() {
  std::vector<Pair> pool;
  try {
    // The new pool is sized like the index, which always exceeds m_nSize, so every live pair fits.
    pool.resize(m_index.size());
  } catch (const std::bad_alloc &) {
    return;  // the old pool stays valid; compaction is only an economy
  }
  for (int i = 0; i < m_nSize; ++i) {
    pool[i] = m_pool[m_index[i]];
    // The pairs are copied in key order, so each index entry becomes its own position and
    // m_nPoolCount drops to m_nSize.
    m_index[i] = i;
  }
  m_pool.swap(pool);
  m_nPoolCount = m_nSize;
}

bool CMapLongToPtr::GetAt(int index, uint32_t &key, void *&value) const {
  if (index < 0 || index >= m_nSize) return false;
  const Pair &p = m_pool[m_index[index]];
  key = p.key;
  value = p.value;
  return true;
}
