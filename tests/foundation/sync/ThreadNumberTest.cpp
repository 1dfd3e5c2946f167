#include "foundation/sync/ThreadNumber.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/JoiningThread.h"

namespace {

// Starts n threads that each ask for their number and then stay alive until released;
// returns their numbers once all have asked (or after 30 s).
class HoldingThreads {
 public:
  explicit HoldingThreads(int n) : m_numbers(static_cast<size_t>(n), -3) {
    for (int i = 0; i < n; ++i)
      m_threads.emplace_back([this, i] {
        m_numbers[static_cast<size_t>(i)] = OwnThreadNumber();
        ++m_asked;
        for (int wait = 0; wait < 30000 && !m_release.load(); ++wait)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
    for (int wait = 0; wait < 30000 && m_asked.load() < n; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HoldingThreads() { End(); }
  void End() {
    m_release = true;
    for (auto &t : m_threads) t.Join();
  }
  int Asked() const { return m_asked.load(); }
  const std::vector<int> &Numbers() const { return m_numbers; }

 private:
  std::vector<int> m_numbers;
  std::atomic<int> m_asked{0};
  std::atomic<bool> m_release{false};
  std::vector<klvtest::CJoiningThread> m_threads;
};

int NumberOfANewThread() {
  int number = -3;
  klvtest::CJoiningThread([&number] { number = OwnThreadNumber(); }).Join();
  return number;
}

}  // namespace

// Live threads never share a number; once every number is held a thread gets none (-1);
// a thread keeps its number while it lives, and the numbers of ended threads are taken
// again.
TEST(ThreadNumber, LiveThreadsHoldDifferentNumbersAndEndedThreadsGiveThemBack) {
  int mine = OwnThreadNumber();
  ASSERT_GE(mine, 0);
  ASSERT_LT(mine, kThreadNumbers);
  EXPECT_EQ(OwnThreadNumber(), mine);

  for (int wave = 0; wave < 2; ++wave) {
    HoldingThreads holders(kThreadNumbers + 2);
    ASSERT_EQ(holders.Asked(), kThreadNumbers + 2);
    std::vector<int> numbers = holders.Numbers();
    numbers.push_back(mine);
    // The other numbers, each once, and three threads without one.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), -1), 3) << "wave " << wave;
    numbers.erase(numbers.begin(), numbers.begin() + 3);
    for (int n = 0; n < kThreadNumbers; ++n)
      ASSERT_EQ(numbers[static_cast<size_t>(n)], n) << "wave " << wave;
    EXPECT_EQ(NumberOfANewThread(), -1);
    holders.End();
    // All given back: a new thread takes the lowest free number.
    EXPECT_EQ(NumberOfANewThread(), mine == 0 ? 1 : 0) << "wave " << wave;
  }
  EXPECT_EQ(OwnThreadNumber(), mine);
}

// A thread that gives its number back holds none until it asks again: another thread can
// take it meanwhile, and the giver then takes whichever is free, or finds none (-1) and
// takes one at its next question after giving back again once numbers are free.
TEST(ThreadNumber, AGivenBackNumberGoesToTheNextThreadThatAsks) {
  klvtest::CJoiningThread([] {
    int mine = OwnThreadNumber();
    ASSERT_GE(mine, 0);
    GiveBackThreadNumber();
    GiveBackThreadNumber();  // none held: nothing to give
    {
      HoldingThreads holders(kThreadNumbers);
      ASSERT_EQ(holders.Asked(), kThreadNumbers);
      std::vector<int> numbers = holders.Numbers();
      EXPECT_EQ(std::count(numbers.begin(), numbers.end(), mine), 1) << "taken by another";
      EXPECT_EQ(OwnThreadNumber(), -1);
      GiveBackThreadNumber();
      EXPECT_EQ(OwnThreadNumber(), -1) << "still none free";
      GiveBackThreadNumber();
    }
    EXPECT_GE(OwnThreadNumber(), 0);
  }).Join();
}
