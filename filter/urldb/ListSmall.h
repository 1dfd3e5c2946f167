// CListSmall is a CListO for a list that is loaded once and then mostly read: it grows
// in small steps (5,000 bytes of text, 50 entries) and its FinAdd, after sorting and
// rebuilding the host index, shrinks the entry arrays to the entry count and the text
// pool to its used size, so a loaded list holds no growth reserve. Later additions grow
// it again by a step. Everything else, locking included, is CListO's.
#pragma once

#include <stdint.h>

#include "filter/urldb/ListO.h"

class CListSmall : public CListO {
 public:
  static constexpr uint32_t kPoolStep = 5000;
  static constexpr int kEntryStep = 50;

  CListSmall() : CListO(kPoolStep, kEntryStep, true) {}

  // Entries the arrays can hold without growing.
  int GetCapacity() const {
    int cap;
    uint32_t used, poolCap;
    GetBufferSizes(cap, used, poolCap);
    return cap;
  }
  // Bytes of entry text in the pool, and bytes allocated for it.
  uint32_t GetPoolUsed() const {
    int cap;
    uint32_t used, poolCap;
    GetBufferSizes(cap, used, poolCap);
    return used;
  }
  uint32_t GetPoolCapacity() const {
    int cap;
    uint32_t used, poolCap;
    GetBufferSizes(cap, used, poolCap);
    return poolCap;
  }
};
