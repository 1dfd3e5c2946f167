/*
 * Tests CMapLongToPtr, which maps unsigned 32-bit keys to void pointers in key order: GetAt reads
 * a pair by index, Check and Seek look a key up, and Add, Erase, EraseAt and Clear change the map.
 * The last test replays random adds and erasures on the map and on a std::map, then compares the
 * two in order.
 */
#include "foundation/containers/MapLongToPtr.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {
// Turns a number into a pointer value that is only compared, never dereferenced.
void *P(uintptr_t v) {
  return reinterpret_cast<void *>(v);
}
}  // namespace

TEST(MapLongToPtr, OrdersKeysAsUnsigned32BitValues) {
  CMapLongToPtr map;
  map.Add(1, P(10));
  // 0xFFFFFFFF sorts last, so keys compare as unsigned values, not as -1.
  map.Add(0xFFFFFFFFu, P(20));
  map.Add(7, P(30));
  uint32_t expected[] = {1, 7, 4294967295u};
  for (int i = 0; i < 3; ++i) {
    uint32_t key = 0;
    void *value = nullptr;
    ASSERT_TRUE(map.GetAt(i, key, value));
    EXPECT_EQ(key, expected[i]);
  }
  uint32_t key = 5;
  void *value = P(99);
  // A failed GetAt leaves key and value as they were.
  EXPECT_FALSE(map.GetAt(3, key, value));
  EXPECT_FALSE(map.GetAt(-1, key, value));
  EXPECT_EQ(key, 5u);
  EXPECT_EQ(value, P(99));
}

TEST(MapLongToPtr, AddReplacesAndCheckSeekReportPresence) {
  CMapLongToPtr map;
  map.Add(42, P(1));
  map.Add(42, P(2));
  EXPECT_EQ(map.GetSize(), 1);
  void *value = P(7);
  EXPECT_TRUE(map.Check(42, value));
  EXPECT_EQ(value, P(2));
  value = P(7);
  EXPECT_FALSE(map.Check(41, value));
  EXPECT_EQ(value, P(7));
  int index = -5;
  // For an absent key, Seek gives the index where it would go: 50 falls after 42, at 1, and 0
  // falls at 0.
  EXPECT_FALSE(map.Seek(50, index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(map.Seek(0, index));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(map.Seek(42, index));
  EXPECT_EQ(index, 0);
}

TEST(MapLongToPtr, EraseAndEraseAt) {
  CMapLongToPtr map;
  for (uint32_t k : {5u, 3u, 9u}) map.Add(k, P(k));
  map.Erase(4);
  map.EraseAt(3);
  map.EraseAt(-1);
  EXPECT_EQ(map.GetSize(), 3);
  map.Erase(5);
  map.EraseAt(0);
  ASSERT_EQ(map.GetSize(), 1);
  uint32_t key;
  void *value;
  ASSERT_TRUE(map.GetAt(0, key, value));
  EXPECT_EQ(key, 9u);
  map.Clear();
  EXPECT_EQ(map.GetSize(), 0);
  map.Add(1, P(1));
  EXPECT_EQ(map.GetSize(), 1);
}

// Random adds and erasures (enough to compact the pool several times) agree with std::map.
TEST(MapLongToPtr, MatchesAnOrderedMapThroughCompactions) {
  CMapLongToPtr map;
  std::map<uint32_t, uintptr_t> model;
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> key(0, 60000);
  for (int round = 0; round < 120000; ++round) {
    // 60,000 × 71,582 = 4,294,920,000, just under 2^32, so every product fits.
    uint32_t k = key(rng) * 71582u;  // spread over the whole 32-bit range
    if (round % 3 == 2) {
      map.Erase(k);
      model.erase(k);
    } else {
      map.Add(k, P(round + 1));
      model[k] = round + 1;
    }
  }
  ASSERT_EQ(map.GetSize(), static_cast<int>(model.size()));
  int i = 0;
  for (const auto &kv : model) {
    uint32_t k;
    void *v;
    ASSERT_TRUE(map.GetAt(i++, k, v));
    ASSERT_EQ(k, kv.first);
    ASSERT_EQ(v, P(kv.second));
  }
}
