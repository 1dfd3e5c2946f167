#include "foundation/sync/CriticalSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/sync/Thread.h"
#include "foundation/text/StrCase.h"
#include "tests/support/JoiningThread.h"

TEST(CriticalSection, SerialisesConcurrentIncrements) {
  CCriticalSection cs;
  long total = 0;
  std::vector<klvtest::CJoiningThread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100000; ++i) {
        CScopedLock lock(cs);
        ++total;
      }
    });
  for (auto &th : threads) th.Join();
  EXPECT_EQ(total, 800000);
}

TEST(CreateThread, RunsDetachedAndStoresIdOnlyWhenAsked) {
  static std::atomic<int> runs{0};
  auto fn = [](void *arg) -> void * {
    static_cast<std::atomic<int> *>(arg)->fetch_add(1);
    return nullptr;
  };
  unsigned long id = 0;
  ASSERT_TRUE(CreateThread(nullptr, 0, fn, &runs, 0, &id));
  EXPECT_NE(id, 0u);
  ASSERT_TRUE(CreateThread(nullptr, 0, fn, &runs, 0, nullptr));
  // Detached threads cannot be joined: wait for both, bounded at ten seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (runs.load() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(runs.load(), 2);
}

TEST(StrCase, ChangesOnlyAsciiLetters) {
  struct Case {
    const char *in, *lower, *upper;
  } cases[] = {
      {"", "", ""},
      {"AbC-09z", "abc-09z", "ABC-09Z"},
      {"\xC3\x89T\xC9x", "\xC3\x89t\xC9x", "\xC3\x89T\xC9X"},
  };
  for (const auto &c : cases) {
    std::string a = c.in, b = c.in;
    EXPECT_STREQ(strlwr(&a[0]), c.lower);
    EXPECT_STREQ(strupr(&b[0]), c.upper);
  }
}

// The word-at-a-time lower-casing against strlwr: every byte value at every place of
// texts of every length up to a little over two words (the short ones and the tails take
// paths of their own), copied and in place, nothing written past the text, and the
// bounded copy's cut.
TEST(StrCase, LowerIntoAndCopyLowerAgreeWithStrlwr) {
  for (size_t length = 1; length <= 19; length++)
    for (int byte = 1; byte < 256; byte++)
      for (size_t at = 0; at < length; at++) {
        std::string text(length, 'Q');
        text[at] = static_cast<char>(byte);
        std::string expected = text;
        strlwr(&expected[0]);
        std::string out(length + 1, '#'), inPlace = text;
        LowerInto(&out[0], text.data(), text.size());
        LowerInto(&inPlace[0], inPlace.data(), inPlace.size());
        ASSERT_EQ(out, expected + "#") << "length " << length << " byte " << byte << " at " << at;
        ASSERT_EQ(inPlace, expected) << "length " << length << " byte " << byte << " at " << at;
      }
  char out[8];
  EXPECT_EQ(CopyLower(out, "ABCDEFGHIJ", 7), 7u);
  EXPECT_STREQ(out, "abcdefg");
  EXPECT_EQ(CopyLower(out, "Ab", 7), 2u);
  EXPECT_STREQ(out, "ab");
}
