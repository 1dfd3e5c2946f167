// CMask is the set of categories the filtering engine passes around: one bit per
// category index (0..127), bit n in byte n/8 at bit n%8 counted from the least
// significant bit. It is a plain 16-byte value: no allocation, no lock, copied
// freely and passed by value. Indexes outside 0..127 are ignored by every
// operation. operator! (and its synonym ~) is the complement of all 128 bits, not
// an emptiness test; test emptiness with operator bool.
#pragma once

#include <stdint.h>

class CMask {
 public:
  CMask() { ClearAll(); }

  void ClearAll();
  // Sets all 128 bits, whether or not a category has that index.
  void SetAll();
  void Set(int n);
  void Clear(int n);
  bool IsSet(int n) const;

  // Both return a copy of this mask after the change.
  CMask operator|=(CMask other);
  CMask operator&=(CMask other);

  // True when any bit is set.
  explicit operator bool() const;

  // Lowest index whose bit is set; -1 for an empty mask.
  int First() const;

  friend CMask operator&(CMask a, CMask b);
  friend CMask operator|(CMask a, CMask b);
  friend CMask operator!(CMask a);
  friend CMask operator~(CMask a);

 private:
  uint8_t m_bytes[16];
};

static_assert(sizeof(CMask) == 16, "CMask must be exactly 16 bytes");
