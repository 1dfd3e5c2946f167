#include "foundation/sync/ReadMostlyLock.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "tests/support/JoiningThread.h"
#include "tests/support/WaitUntil.h"

namespace {

// Two values a writer changes one after the other; a reader that ever sees them differ ran
// beside the writer.
struct Guarded {
  CReadMostlyLock lock;
  long a KLV_GUARDED_BY(lock) = 0;
  long b KLV_GUARDED_BY(lock) = 0;
};

// Readers on `readers` threads check the pair while one writer changes it `writes` times;
// more threads than there are thread numbers take the striped way as well.
void ReadersNeverSeeAHalfWrite(int readers, int writes) {
  Guarded g;
  std::atomic<bool> done{false};
  std::atomic<long> torn{0}, reads{0};
  std::atomic<int> reading{0};
  std::vector<klvtest::CJoiningThread> threads;
  for (int t = 0; t < readers; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000000 && !done.load(); ++i) {
        {
          CReadLock lock(g.lock);
          if (g.a != g.b) torn++;
          reads++;
        }
        if (i == 0) reading++;
      }
    });
  {
    klvtest::CJoiningThread writer([&] {
      // The writes start once every reader has read: they then run beside the readers.
      klvtest::WaitUntil([&] { return reading.load() >= readers; }, klvtest::kLoadedMachineMs, 1);
      for (int i = 0; i < writes; ++i) {
        CWriteLock lock(g.lock);
        g.a++;
        sched_yield();  // a reader let in now would see a != b
        g.b++;
      }
      done = true;
    });
  }
  for (auto &th : threads) th.Join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GE(reads.load(), readers);
  CReadLock lock(g.lock);
  EXPECT_EQ(g.a, writes);
  EXPECT_EQ(g.b, writes);
}

}  // namespace

TEST(ReadMostlyLock, WritersExcludeReaders) {
  const struct {
    int readers;
    int writes;
  } cases[] = {{1, 300}, {6, 300}, {kThreadNumbers + 8, 100}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.readers);
    ReadersNeverSeeAHalfWrite(c.readers, c.writes);
  }
}

// The writer waits for a reader already inside, and its own changes are seen by readers after it.
TEST(ReadMostlyLock, WriterWaitsForTheReaderInside) {
  Guarded g;
  std::atomic<bool> readerLeft{false}, writerIn{false};
  g.lock.lock_shared();
  klvtest::CJoiningThread writer([&] {
    CWriteLock lock(g.lock);
    writerIn = true;
    EXPECT_TRUE(readerLeft.load());
    g.a = 7;
  });
  usleep(20000);  // gives the writer time to raise its flag; the check does not depend on it
  EXPECT_FALSE(writerIn.load());
  readerLeft = true;
  g.lock.unlock_shared();
  writer.Join();
  CReadLock lock(g.lock);
  EXPECT_EQ(g.a, 7);
}

// A holder takes the read side again while a writer waits (as a reader-preferring lock
// lets it), then leaves; the writer gets in after it. (The analysis does not follow a
// lock taken twice.)
namespace {
void ReadAgainWhileAWriterWaits() KLV_NO_THREAD_SAFETY_ANALYSIS;
void ReadAgainWhileAWriterWaits() {
  Guarded g;
  std::atomic<bool> writerIn{false};
  g.lock.lock_shared();
  klvtest::CJoiningThread writer([&] {
    CWriteLock lock(g.lock);
    writerIn = true;
  });
  usleep(20000);  // gives the writer time to raise its flag; the check does not depend on it
  g.lock.lock_shared();
  EXPECT_FALSE(writerIn.load());
  g.lock.unlock_shared();
  EXPECT_FALSE(writerIn.load());
  g.lock.unlock_shared();
  writer.Join();
  EXPECT_TRUE(writerIn.load());
}
}  // namespace

TEST(ReadMostlyLock, AHolderReadsAgainWhileAWriterWaits) {
  ReadAgainWhileAWriterWaits();
}
