/*
 * Tests CBuf, a growable byte buffer. It grows in whole blocks of its block size and always keeps
 * at least one byte free. It can mark a placeholder ("spy") to overwrite later, drop bytes from
 * its tail, and hand its storage to the caller, who frees it with free().
 */
#include "foundation/containers/Buf.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

// The capacity needs length + 1 bytes rounded up to whole blocks. For example, 100 + 16284 = 16384
// bytes needs 16385, which gives two blocks (32768). With 128-byte blocks, 310 bytes needs 311,
// which gives 384.
TEST(Buf, GrowsInWholeBlocksKeepingOneByteFree) {
  struct Case {
    unsigned long block, first, second, capacity;
  } cases[] = {
      {16384, 16384, 0, 32768},    // empty buffer without storage
      {16384, 16383, 0, 16384},    // one byte stays free
      {16384, 100, 16284, 32768},  // exactly the free bytes: grows
      {128, 10, 300, 384},
  };
  for (const auto &c : cases) {
    CBuf buf;
    buf.SetBlockSize(c.block);
    std::string a(c.first, 'a'), b(c.second, 'b');
    ASSERT_TRUE(buf.BufConcat(a.data(), a.size()));
    ASSERT_TRUE(buf.BufConcat(b.data(), b.size()));
    EXPECT_EQ(buf.GetCapacity(), c.capacity) << c.first << "+" << c.second;
    EXPECT_EQ(std::string(buf.GetBuffer(), buf.GetLength()), a + b);
  }
}

TEST(Buf, ConcatCharGrowsWhenAtMostOneByteIsFree) {
  CBuf buf;
  // With 4-byte blocks, the loop of 11 characters crosses several block boundaries.
  buf.SetBlockSize(4);
  std::string expect;
  for (char c = 'a'; c <= 'k'; ++c) {
    ASSERT_TRUE(buf.BufConcatChar(c));
    expect += c;
    EXPECT_GE(buf.GetCapacity() - buf.GetLength(), 1u);
  }
  EXPECT_EQ(std::string(buf.GetBuffer(), buf.GetLength()), expect);
}

TEST(Buf, SpyPlaceholderIsFilledInLater) {
  CBuf buf;
  buf.BufConcat("head:", 5);
  buf.BufConcatAndSetSpy("0000", 4);
  buf.BufConcat(":tail", 5);
  // The replacement overwrites the placeholder in place, and the bytes after it stay where they
  // were.
  EXPECT_TRUE(buf.ReplaceInSpy("1234", 4));
  EXPECT_EQ(std::string(buf.GetBuffer(), buf.GetLength()), "head:1234:tail");
  // Text that does not fit is refused, and the buffer stays as it was.
  EXPECT_FALSE(buf.ReplaceInSpy("123456789012", 12));
  EXPECT_EQ(std::string(buf.GetBuffer(), buf.GetLength()), "head:1234:tail");
  // A placeholder that ends exactly at the end of the data can be filled.
  CBuf last;
  last.BufConcat("x=", 2);
  last.BufConcatAndSetSpy("??", 2);
  EXPECT_TRUE(last.ReplaceInSpy("42", 2));
  EXPECT_FALSE(last.ReplaceInSpy("421", 3));
  EXPECT_EQ(std::string(last.GetBuffer(), last.GetLength()), "x=42");
  // A spy left beyond the data by GetLastBytes refuses.
  last.GetLastBytes(nullptr, 3);
  EXPECT_FALSE(last.ReplaceInSpy("4", 1));
}

TEST(Buf, GetLastBytesRemovesTheTail) {
  CBuf buf;
  buf.BufConcat("abcdef", 6);
  char out[8] = {};
  // Asking for more bytes than the buffer holds fails and removes nothing.
  EXPECT_FALSE(buf.GetLastBytes(out, 7));
  EXPECT_EQ(buf.GetLength(), 6u);
  EXPECT_TRUE(buf.GetLastBytes(out, 2));
  EXPECT_EQ(std::string(out, 2), "ef");
  // A null output just drops the bytes. The last call then takes the remaining "abc", and the
  // storage stays allocated.
  EXPECT_TRUE(buf.GetLastBytes(nullptr, 1));
  EXPECT_TRUE(buf.GetLastBytes(out, 3));
  EXPECT_EQ(std::string(out, 3), "abc");
  EXPECT_EQ(buf.GetLength(), 0u);
  EXPECT_EQ(buf.GetCapacity(), 16384u);
}

TEST(Buf, BufReturnHandsOverTheStorage) {
  CBuf buf;
  buf.BufConcat("data", 4);
  char *data = nullptr;
  unsigned long length = 0;
  EXPECT_TRUE(buf.BufReturn(data, length));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, length), "data");
  free(data);
  // After BufReturn the buffer has no storage, and the next BufConcat allocates again.
  EXPECT_EQ(buf.GetBuffer(), nullptr);
  EXPECT_EQ(buf.GetCapacity(), 0u);
  EXPECT_TRUE(buf.BufConcat("new", 3));
  EXPECT_EQ(std::string(buf.GetBuffer(), buf.GetLength()), "new");
  // SetZero keeps the storage, BufAlloc replaces it with one empty block.
  buf.SetZero();
  EXPECT_EQ(buf.GetLength(), 0u);
  EXPECT_EQ(buf.GetCapacity(), 16384u);
  buf.SetBlockSize(1024);
  EXPECT_TRUE(buf.BufAlloc());
  EXPECT_EQ(buf.GetCapacity(), 1024u);
  EXPECT_EQ(buf.GetLength(), 0u);
  buf.SetBlockSize(0);  // ignored
  // The block size is still 1024, so 2000 bytes plus one free byte round up to two blocks (2048).
  EXPECT_TRUE(buf.BufConcat(std::string(2000, 'z').data(), 2000));
  EXPECT_EQ(buf.GetCapacity(), 2048u);
}
