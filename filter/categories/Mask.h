// CMask is the set of categories the filtering engine passes around: one bit per
// category index (0..127), bit n in byte n/8 at bit n%8 counted from the least
// significant bit. It is a plain 16-byte value: no allocation, no lock, copied
// freely and passed by value. Indexes outside 0..127 are ignored by every
// operation. operator! (and its synonym ~) is the complement of all 128 bits, not
// an emptiness test; test emptiness with operator bool.
#pragma once

#include <stdint.h>
#include <string.h>

class CMask {
 public:
  CMask() { ClearAll(); }

  void ClearAll() { memset(m_bytes, 0, sizeof(m_bytes)); }
  // Sets all 128 bits, whether or not a category has that index.
  void SetAll() { memset(m_bytes, 0xFF, sizeof(m_bytes)); }
  void Set(int n) {
    if (n < 0 || n > 127) return;
    m_bytes[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
  }
  void Clear(int n) {
    if (n < 0 || n > 127) return;
    m_bytes[n / 8] &= static_cast<uint8_t>(~(1u << (n % 8)));
  }
  bool IsSet(int n) const {
    if (n < 0 || n > 127) return false;
    return (m_bytes[n / 8] & (1u << (n % 8))) != 0;
  }

  // Both return a copy of this mask after the change.
  CMask operator|=(CMask other) {
    *this = *this | other;
    return *this;
  }
  CMask operator&=(CMask other) {
    *this = *this & other;
    return *this;
  }

  // True when any bit is set.
  explicit operator bool() const {
    uint64_t w[2];
    memcpy(w, m_bytes, sizeof(w));
    return (w[0] | w[1]) != 0;
  }

  // Lowest index whose bit is set; -1 for an empty mask.
  int First() const {
    for (int half = 0; half < 2; half++) {
      // Byte i of the half holds its bits 8i..8i+7: read as a little-endian number.
      uint64_t w;
      memcpy(&w, m_bytes + half * 8, sizeof(w));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      w = __builtin_bswap64(w);
#endif
      if (w) return half * 64 + __builtin_ctzll(w);
    }
    return -1;
  }

  friend bool operator==(const CMask &a, const CMask &b) {
    return memcmp(a.m_bytes, b.m_bytes, sizeof(a.m_bytes)) == 0;
  }
  friend bool operator!=(const CMask &a, const CMask &b) {
    return !(a == b);
  }

  // The bitwise operations work on the two 64-bit halves: the same bytes whatever the
  // machine's byte order.
  friend CMask operator&(CMask a, CMask b) {
    return a.Combine(b, [](uint64_t x, uint64_t y) { return x & y; });
  }
  friend CMask operator|(CMask a, CMask b) {
    return a.Combine(b, [](uint64_t x, uint64_t y) { return x | y; });
  }
  friend CMask operator!(CMask a) {
    return a.Combine(a, [](uint64_t x, uint64_t) { return ~x; });
  }
  friend CMask operator~(CMask a) {
    return !a;
  }

 private:
  template <typename Op>
  CMask Combine(const CMask &other, Op op) const {
    uint64_t a[2], b[2];
    memcpy(a, m_bytes, sizeof(a));
    memcpy(b, other.m_bytes, sizeof(b));
    a[0] = op(a[0], b[0]);
    a[1] = op(a[1], b[1]);
    CMask r;
    memcpy(r.m_bytes, a, sizeof(a));
    return r;
  }

  uint8_t m_bytes[16];
};

static_assert(sizeof(CMask) == 16, "CMask must be exactly 16 bytes");
