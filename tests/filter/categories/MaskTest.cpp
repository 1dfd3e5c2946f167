/*
 * Checks CMask, a 128-bit set stored as 16 plain bytes. It covers single-bit Set, Clear and IsSet,
 * whole-set SetAll and ClearAll, First for the lowest set bit, a bool conversion meaning "any bit
 * set", and the bitwise operators. Set, Clear and IsSet ignore indexes outside 0 to 127.
 */
#include "filter/categories/Mask.h"

#include <gtest/gtest.h>
#include <string.h>

#include <initializer_list>
#include <type_traits>
#include <vector>

namespace {

// Builds a mask from a list of bit indexes.
CMask Of(std::initializer_list<int> bits) {
  CMask m;
  for (int b : bits) m.Set(b);
  return m;
}

// Lists the set bits by probing all 128 indexes, so masks can be compared as plain vectors.
std::vector<int> Bits(const CMask &m) {
  std::vector<int> out;
  for (int i = 0; i < 128; i++)
    if (m.IsSet(i)) out.push_back(i);
  return out;
}

}  // namespace

TEST(Mask, IsAPlainSixteenByteValue) {
  EXPECT_EQ(sizeof(CMask), 16u);
  EXPECT_TRUE(std::is_trivially_copyable<CMask>::value);
}

// Bit n lives in byte n / 8 at bit n % 8. So bit 9 is byte 1 with value 0x02, and bit 127 is byte
// 15 with value 0x80.
TEST(Mask, BitLayoutIsByteNOver8LsbFirst) {
  struct Case {
    int bit, byte;
    uint8_t value;
  } cases[] = {{0, 0, 0x01}, {7, 0, 0x80},    {8, 1, 0x01},
               {9, 1, 0x02}, {127, 15, 0x80}, {64, 8, 0x01}};
  for (const auto &c : cases) {
    CMask m;
    m.Set(c.bit);
    uint8_t raw[16];
    // Reads the raw bytes, which the trivially-copyable check permits.
    memcpy(raw, &m, sizeof(raw));
    for (int i = 0; i < 16; i++)
      EXPECT_EQ(raw[i], i == c.byte ? c.value : 0) << c.bit << " byte " << i;
  }
}

TEST(Mask, OutOfRangeIndexesAreIgnored) {
  // Each index lies outside 0..127, some below and some above.
  for (int n : {-1, 128, 1000, -1000}) {
    CMask m;
    m.Set(n);
    EXPECT_FALSE(static_cast<bool>(m)) << n;
    EXPECT_FALSE(m.IsSet(n)) << n;
    m.SetAll();
    m.Clear(n);
    // After SetAll, clearing an out-of-range index must leave all 128 bits set.
    EXPECT_EQ(Bits(m).size(), 128u) << n;
    EXPECT_FALSE(m.IsSet(n)) << n;
  }
}

TEST(Mask, SetClearAndFirst) {
  struct Case {
    std::vector<int> bits;
    int first;
  } cases[] = {{{}, -1}, {{3, 9}, 3}, {{127}, 127}, {{0, 127}, 0}, {{64, 65}, 64}, {{15, 8}, 8}};
  for (const auto &c : cases) {
    CMask m;
    for (int b : c.bits) m.Set(b);
    EXPECT_EQ(m.First(), c.first);
    EXPECT_EQ(Bits(m).size(), c.bits.size());
    EXPECT_EQ(static_cast<bool>(m), !c.bits.empty());
    for (int b : c.bits) m.Clear(b);
    EXPECT_FALSE(static_cast<bool>(m));
    EXPECT_EQ(m.First(), -1);
  }
}

TEST(Mask, ClearAllAndSetAll) {
  CMask m;
  m.SetAll();
  EXPECT_EQ(Bits(m).size(), 128u);
  EXPECT_EQ(m.First(), 0);
  m.ClearAll();
  EXPECT_FALSE(static_cast<bool>(m));
}

TEST(Mask, CompoundOperatorsReturnTheNewValueAndLeaveTheArgument) {
  CMask a = Of({1, 100});
  CMask b = Of({2, 100});
  // The compound operators return the updated left side, and b is read but not changed.
  CMask r = (a |= b);
  EXPECT_EQ(Bits(a), (std::vector<int>{1, 2, 100}));
  EXPECT_EQ(Bits(r), Bits(a));
  EXPECT_EQ(Bits(b), (std::vector<int>{2, 100}));

  r = (a &= b);
  EXPECT_EQ(Bits(a), (std::vector<int>{2, 100}));
  EXPECT_EQ(Bits(r), Bits(a));
}

TEST(Mask, FreeOperators) {
  CMask a = Of({1, 5, 127});
  CMask b = Of({5, 64});
  EXPECT_EQ(Bits(a & b), (std::vector<int>{5}));
  EXPECT_EQ(Bits(a | b), (std::vector<int>{1, 5, 64, 127}));
  // Removing b's categories from a.
  EXPECT_EQ(Bits(a & !b), (std::vector<int>{1, 127}));
  // ! and ~ both give the complement, so either one removes b's bits from a.
  EXPECT_EQ(Bits(a & ~b), (std::vector<int>{1, 127}));
}

// Since ! is the complement, !m converts to true for any mask short of all 128 bits; emptiness is
// tested with the bool conversion itself.
TEST(Mask, ComplementIsNotAnEmptinessTest) {
  CMask empty;
  EXPECT_FALSE(static_cast<bool>(empty));
  CMask all = !empty;
  EXPECT_TRUE(static_cast<bool>(all));
  EXPECT_EQ(Bits(all).size(), 128u);
  EXPECT_FALSE(static_cast<bool>(!all));
  EXPECT_EQ(Bits(!Of({3})).size(), 127u);
}
