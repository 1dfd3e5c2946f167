#include "process/logs/StopLog.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/sync/ThreadNumber.h"
#include "foundation/system/Clock.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/TempDir.h"

namespace {

// 2026-12-13 18:03:13 UTC (the tests run with TZ=UTC).
constexpr time_t kDec13 = 1797184993;

// The racing writers' lines: "thread T line I ", then kFill and a newline, 61 bytes each.
const std::string kFill(40, 'x');
constexpr int kLineBytes = 61;

// Whether n bytes are whole writer lines only.
bool WholeLines(const char *bytes, int n) {
  if (n % kLineBytes != 0) return false;
  for (int at = 0; at < n; at += kLineBytes) {
    int t = -1, i = -1;
    if (sscanf(bytes + at, "thread %d line %d", &t, &i) != 2 ||
        bytes[at + kLineBytes - 1] != '\n' ||
        memcmp(bytes + at + 20, kFill.data(), kFill.size()) != 0)
      return false;
  }
  return true;
}

// Takes a copy of the log's buffer and expects whole writer lines in it; whether the
// buffer held any bytes to copy.
bool CopyHoldsWholeLines(CStopLog &log) {
  char *copy = nullptr;
  int n = log.GetCopyBuffer(copy);
  if (n <= 0) return false;
  EXPECT_TRUE(WholeLines(copy, n)) << "copy of " << n << " bytes";
  delete[] copy;
  return true;
}

// The file holds every line of each of `threads` writers, each writer's in the order it
// wrote them.
void ExpectEveryWritersLinesInOrder(const std::string &text, int threads, int lines) {
  ASSERT_TRUE(WholeLines(text.data(), static_cast<int>(text.size())));
  std::vector<int> last(static_cast<size_t>(threads), -1);
  for (size_t at = 0; at < text.size(); at += kLineBytes) {
    int t = -1, i = -1;
    ASSERT_EQ(sscanf(text.c_str() + at, "thread %d line %d", &t, &i), 2);
    ASSERT_TRUE(t >= 0 && t < threads) << "thread " << t;
    ASSERT_EQ(i, last[static_cast<size_t>(t)] + 1) << "thread " << t;
    last[static_cast<size_t>(t)] = i;
  }
  for (int t = 0; t < threads; ++t)
    EXPECT_EQ(last[static_cast<size_t>(t)], lines - 1) << "thread " << t;
}

// Starts `threads` writers of `lines` lines each ("thread T line I " and kFill) into pool,
// each lowering *running (when given) as it ends.
void StartLineWriters(CStopLog &log, int threads, int lines,
                      std::vector<klvtest::CJoiningThread> &pool,
                      std::atomic<int> *running = nullptr) {
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&log, t, lines, running] {
      char line[128];
      for (int i = 0; i < lines; ++i) {
        snprintf(line, sizeof(line), "thread %d line %05d %s\n", t, i, kFill.c_str());
        log.Write(line);
      }
      if (running) --*running;
    });
}

// Runs fn on a thread that finds no number of its own left: other threads hold them all
// meanwhile.
void RunWithoutANumber(const std::function<void()> &fn) {
  std::atomic<int> asked{0};
  std::atomic<bool> done{false};
  std::vector<klvtest::CJoiningThread> holders;
  for (int t = 0; t < kThreadNumbers; ++t)
    holders.emplace_back([&] {
      OwnThreadNumber();
      ++asked;
      for (int wait = 0; wait < 60000 && !done.load(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  for (int wait = 0; wait < 60000 && asked.load() < kThreadNumbers; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  klvtest::CJoiningThread([&] {
    EXPECT_EQ(OwnThreadNumber(), -1);
    fn();
  }).Join();
  done = true;
}

// What a log must hold, line by line: the text of the file and the buffered text.
struct LogModel {
  std::string file, buffered;
  void Write(const std::string &line) {
    if (buffered.size() + line.size() + 1 > CStopLog::kBufferSize) {
      file += buffered;
      buffered.clear();
    }
    if (line.size() + 1 > CStopLog::kBufferSize)
      file += line;
    else
      buffered += line;
  }
  void Flush() {
    file += buffered;
    buffered.clear();
  }
};

class StopLogTest : public ::testing::Test {
 protected:
  StopLogTest() { KlvSetClock(kDec13); }
  ~StopLogTest() override { KlvResetClock(); }
  std::string Day(const char *date) { return m_dir.File(std::string("request") + date + ".log"); }
  CTempDir m_dir;
};

TEST_F(StopLogTest, LinesStayInMemoryUntilFlushAndGoToTheDailyFile) {
  CStopLog log;
  log.SetDir(m_dir.Path().c_str());
  log.Write("one\n");
  log.Write("two\n");
  char *copy = reinterpret_cast<char *>(1);
  ASSERT_EQ(log.GetCopyBuffer(copy), 8);
  EXPECT_EQ(std::string(copy, 8), "one\ntwo\n");
  delete[] copy;
  EXPECT_EQ(CTempDir::Read(Day("20261213")), "");
  log.Flush();
  EXPECT_EQ(CTempDir::Read(Day("20261213")), "one\ntwo\n");
  char *untouched = reinterpret_cast<char *>(1);
  EXPECT_EQ(log.GetCopyBuffer(untouched), 0);
  EXPECT_EQ(untouched, reinterpret_cast<char *>(1));
  struct stat st;
  ASSERT_EQ(stat(Day("20261213").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(StopLogTest, FlushOfAnEmptyLogCreatesTheDaysFileAndKeepsAnExistingOne) {
  CStopLog log;
  log.SetDir(m_dir.Path().c_str());
  log.Flush();
  struct stat st;
  EXPECT_EQ(stat(Day("20261213").c_str(), &st), 0);
  m_dir.Write("request20261213.log", "kept\n");
  log.Flush();
  EXPECT_EQ(CTempDir::Read(Day("20261213")), "kept\n");
}

TEST_F(StopLogTest, ALineThatWouldOverflowWritesTheBufferFirst) {
  CStopLog log;
  log.SetDir(m_dir.Path().c_str());
  std::string a(60000, 'a');
  a.back() = '\n';
  log.Write(a.c_str());
  // Exactly fills the buffer but for its last byte: no write yet.
  std::string b(CStopLog::kBufferSize - 1 - a.size(), 'b');
  log.Write(b.c_str());
  EXPECT_EQ(CTempDir::Read(Day("20261213")), "");
  // One byte more does not fit: the buffer goes to the file, the text starts a new one (at
  // the merge that moves the text into the buffer: here the copy's).
  log.Write("c");
  char *copy = nullptr;
  ASSERT_EQ(log.GetCopyBuffer(copy), 1);
  EXPECT_EQ(copy[0], 'c');
  delete[] copy;
  EXPECT_TRUE(CTempDir::Read(Day("20261213")) == a + b);
}

// Lines wait in their thread's ring only until it has gathered a few kilobytes: without a
// flush, a busy writer's lines reach the file at most a buffer and a little more behind it,
// through buffers cut where a buffer filled line by line would be cut.
TEST_F(StopLogTest, ABusyWritersLinesReachTheFileWithoutAFlush) {
  CStopLog log;
  log.SetDir(m_dir.Path().c_str());
  LogModel model;
  char line[128];
  size_t written = 0, furthest = 0;
  for (int i = 0; i < 20000; ++i) {
    int n = snprintf(line, sizeof(line), "line %05d %.*s\n", i, i % 41, kFill.c_str());
    ASSERT_TRUE(log.Write(line, static_cast<size_t>(n)));
    model.Write(line);
    written += static_cast<size_t>(n);
    struct stat st;
    if (i % 20 == 0 && stat(Day("20261213").c_str(), &st) == 0)
      furthest = std::max(furthest, written - static_cast<size_t>(st.st_size));
  }
  EXPECT_LE(furthest, CStopLog::kBufferSize + 12288u);
  std::string file = CTempDir::Read(Day("20261213"));
  // Whole buffers, as the model cut them.
  EXPECT_TRUE(model.file.compare(0, file.size(), file) == 0) << file.size() << " bytes";
  log.Flush();
  model.Flush();
  EXPECT_TRUE(CTempDir::Read(Day("20261213")) == model.file);
}

TEST_F(StopLogTest, ATextLongerThanTheBufferFollowsTheBufferedLines) {
  CStopLog log;
  log.SetDir(m_dir.Path().c_str());
  log.Write("first\n");
  std::string huge(CStopLog::kBufferSize + 10, 'h');
  log.Write(huge.c_str());
  log.Write("last\n");
  log.Flush();
  EXPECT_EQ(CTempDir::Read(Day("20261213")), "first\n" + huge + "last\n");
}

TEST_F(StopLogTest, TheFileIsDatedWhenItIsWritten) {
  CStopLog log;
  log.SetDir(m_dir.Path().c_str());
  log.Write("before midnight\n");
  KlvSetClock(kDec13 + 6 * 3600);  // 00:03 on the 14th
  log.Flush();
  EXPECT_EQ(CTempDir::Read(Day("20261214")), "before midnight\n");
}

TEST_F(StopLogTest, AFixedPathTakesPrecedenceUntilCleared) {
  CStopLog log;
  log.SetDir(m_dir.Path().c_str());
  std::string fixed = m_dir.File("actions.log");
  log.SetPath(fixed.c_str());
  char *path = log.GetDir();
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path), fixed);
  delete[] path;
  log.Write("to the fixed file\n");
  log.Flush();
  EXPECT_EQ(CTempDir::Read(fixed), "to the fixed file\n");
  log.SetPath(nullptr);
  EXPECT_EQ(log.GetDir(), nullptr);
  log.SetDir(nullptr);  // ignored
  log.Write("daily again\n");
  log.Flush();
  EXPECT_EQ(CTempDir::Read(Day("20261213")), "daily again\n");
}

TEST_F(StopLogTest, ALostBatchIsCountedAndTheBufferEmptied) {
  CStopLog log;
  log.SetDir(m_dir.File("missing/folder").c_str());
  log.Write("lost\n");
  log.Flush();
  EXPECT_EQ(log.GetLostBytes(), 5u);
  char *copy = nullptr;
  EXPECT_EQ(log.GetCopyBuffer(copy), 0);
  CStopLog none;
  none.Write("nowhere\n");
  none.Flush();
  EXPECT_EQ(none.GetLostBytes(), 8u);
}

// A batch whose bytes do not all reach the file is lost as a whole, whether the file
// cannot be opened or the write fails (/dev/full opens, but every write fails).
TEST_F(StopLogTest, AFailedOpenOrWriteLosesTheBatch) {
  struct Case {
    std::string path;
  } cases[] = {{m_dir.File("missing/request.log")}, {"/dev/full"}};
  for (const Case &c : cases) {
    CStopLog log;
    log.SetPath(c.path.c_str());
    log.Write("twelve bytes");
    log.Flush();
    EXPECT_EQ(log.GetLostBytes(), 12u) << c.path;
    log.Write("4444");
    log.Flush();
    EXPECT_EQ(log.GetLostBytes(), 16u) << c.path;
  }
}

// Every batch finds the day's file anew: a file moved away or removed between batches
// (rotation, clean-up) is not written to again, the next batch starts a new one, and a file
// put in its place receives the next batch.
TEST_F(StopLogTest, EachBatchFindsTheFileAnew) {
  CStopLog log;
  log.SetDir(m_dir.Path().c_str());
  log.Write("first\n");
  log.Flush();
  ASSERT_EQ(rename(Day("20261213").c_str(), m_dir.File("moved.log").c_str()), 0);
  log.Write("second\n");
  log.Flush();
  ASSERT_EQ(unlink(Day("20261213").c_str()), 0);
  log.Write("third\n");
  log.Flush();
  EXPECT_EQ(CTempDir::Read(m_dir.File("moved.log")), "first\n");
  EXPECT_EQ(CTempDir::Read(Day("20261213")), "third\n");
  struct stat st;
  ASSERT_EQ(stat(Day("20261213").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  m_dir.Write("other.log", "other\n");
  ASSERT_EQ(rename(m_dir.File("other.log").c_str(), Day("20261213").c_str()), 0);
  log.Write("fourth\n");
  log.Flush();
  EXPECT_EQ(CTempDir::Read(Day("20261213")), "other\nfourth\n");
}

TEST_F(StopLogTest, ConcurrentWritersNeverInterleaveOrLoseLines) {
  CStopLog log;
  log.SetDir(m_dir.Path().c_str());
  constexpr int kThreads = 4, kLines = 3000;
  std::vector<klvtest::CJoiningThread> pool;
  StartLineWriters(log, kThreads, kLines, pool);
  for (auto &th : pool) th.Join();
  log.Flush();
  // Each thread's lines reach the file whole, in the order it wrote them.
  ExpectEveryWritersLinesInOrder(CTempDir::Read(Day("20261213")), kThreads, kLines);
}

// A writer's line is copied after it has taken its place: a flush or a copy of the buffer
// that comes meanwhile waits for it, so that files and copies hold whole lines only, each
// thread's in the order it wrote them.
TEST_F(StopLogTest, FlushesAndCopiesDuringWritesHoldWholeLinesOnly) {
  CStopLog log;
  log.SetDir(m_dir.Path().c_str());
  constexpr int kThreads = 4, kLines = 4000;
  std::atomic<int> running{kThreads};
  std::vector<klvtest::CJoiningThread> pool;
  StartLineWriters(log, kThreads, kLines, pool, &running);
  // Every 61 bytes of a copy are one whole line.
  int copies = 0;
  for (int round = 0; round < 100000 && running.load() > 0; ++round) {
    if (CopyHoldsWholeLines(log)) ++copies;
    if (round % 4 == 0) log.Flush();
  }
  for (auto &th : pool) th.Join();
  log.Flush();
  EXPECT_GT(copies, 0);
  ExpectEveryWritersLinesInOrder(CTempDir::Read(Day("20261213")), kThreads, kLines);
}

// Writers count their copied bytes on a part of their own while they hold a thread number
// and on one shared part when none is left, and ended writers' numbers pass to new ones:
// with more writers than numbers, in two waves, racing flushes and copies, every line is
// whole and in place (a flush that believed a line copied before it was would cut it).
TEST_F(StopLogTest, WritersWithAndWithoutANumberOfTheirOwnKeepWholeLines) {
  CStopLog log;
  log.SetDir(m_dir.Path().c_str());
  constexpr int kThreads = kThreadNumbers + 4, kLines = 600, kWaves = 2;
  std::atomic<int> running{kThreads * kWaves};
  klvtest::CJoiningThread waves([&] {
    for (int wave = 0; wave < kWaves; ++wave) {
      // Every writer of a wave asks for its number before any writes, so that some of
      // them get none.
      std::atomic<int> asked{0};
      std::vector<klvtest::CJoiningThread> pool;
      for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([&, t, wave] {
          OwnThreadNumber();
          ++asked;
          for (int wait = 0; wait < 30000 && asked.load() < kThreads; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          char line[128];
          for (int i = 0; i < kLines; ++i) {
            snprintf(line, sizeof(line), "thread %03d line %03d %s\n", wave * kThreads + t, i,
                     kFill.c_str());
            log.Write(line);
          }
          --running;
        });
    }
  });
  for (int round = 0; round < 1000000 && running.load() > 0; ++round) {
    CopyHoldsWholeLines(log);
    if (round % 4 == 0) log.Flush();
  }
  waves.Join();
  log.Flush();
  ExpectEveryWritersLinesInOrder(CTempDir::Read(Day("20261213")), kThreads * kWaves, kLines);
}

// Writers that take turns leave their lines in their own rings until the flush: the file
// holds them in the order the turns were taken, whatever thread wrote them.
TEST_F(StopLogTest, LinesOfWritersTakingTurnsKeepTheOrderOfTheTurns) {
  CStopLog log;
  log.SetDir(m_dir.Path().c_str());
  constexpr int kWriters = 3, kTurns = 300;
  std::atomic<int> turn{0};
  std::vector<klvtest::CJoiningThread> pool;
  for (int w = 0; w < kWriters; ++w)
    pool.emplace_back([&, w] {
      for (int t = w; t < kTurns; t += kWriters) {
        for (int wait = 0; turn.load() != t && wait < 10000000; ++wait) std::this_thread::yield();
        if (turn.load() != t) return;
        log.Write(("turn " + std::to_string(t) + "\n").c_str());
        ++turn;
      }
    });
  for (auto &th : pool) th.Join();
  ASSERT_EQ(turn.load(), kTurns);
  log.Flush();
  std::string expected;
  for (int t = 0; t < kTurns; ++t) expected += "turn " + std::to_string(t) + "\n";
  EXPECT_EQ(CTempDir::Read(Day("20261213")), expected);
}

// Close is the last flush: every line whose Write was taken before it is in the file
// when it returns, also while writers race it (some of them with lines that overflow
// the buffer), and every later Write is refused and leaves no trace.
TEST_F(StopLogTest, CloseWritesEveryLineTakenAndRefusesTheRest) {
  CStopLog log;
  log.SetDir(m_dir.Path().c_str());
  EXPECT_TRUE(log.Write("before\n"));
  constexpr int kThreads = 4, kMaxLines = 200000;
  std::atomic<int> written{0};
  std::vector<int> taken(kThreads, 0);
  std::vector<klvtest::CJoiningThread> pool;
  for (int t = 0; t < kThreads; ++t)
    pool.emplace_back([&, t] {
      std::string line;
      for (int i = 0; i < kMaxLines; ++i) {
        line = "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
               std::string(i % 50 == 49 ? 20000 : 40, 'x') + "\n";
        if (!log.Write(line.c_str())) break;
        taken[t] = i + 1;
        ++written;
      }
    });
  for (int i = 0; i < 60000 && written.load() < 2000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  log.Close();
  for (auto &th : pool) th.Join();
  EXPECT_FALSE(log.Write("after\n"));
  log.Flush();

  std::string text = CTempDir::Read(Day("20261213"));
  EXPECT_EQ(text.compare(0, 7, "before\n"), 0);
  EXPECT_EQ(text.find("after"), std::string::npos);
  std::vector<int> found(kThreads, 0);
  for (size_t at = text.find("thread "); at != std::string::npos;
       at = text.find("thread ", at + 1)) {
    int t = -1, i = -1;
    ASSERT_EQ(sscanf(text.c_str() + at, "thread %d line %d", &t, &i), 2);
    ASSERT_TRUE(t >= 0 && t < kThreads);
    ASSERT_EQ(i, found[t]) << "thread " << t;
    found[t] = i + 1;
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(found[t], taken[t]) << "thread " << t;
    EXPECT_LT(taken[t], kMaxLines) << "thread " << t << " was refused";
  }
}

// Lines from one byte to the buffer's size and beyond, from writers that take turns: one with
// a number of its own alone, several (each with a ring of its own), one without a number (the
// shared ring), and both kinds into the same buffers. Every copy holds the buffered lines;
// every flush, full buffer and the close or the destructor put them in the file at their
// places.
TEST_F(StopLogTest, LinesOfEverySizeKeepTheirPlacesWithAndWithoutANumber) {
  const size_t kFull = CStopLog::kBufferSize - 1;  // the longest line a buffer takes
  const std::vector<size_t> kSizes = {1,     2, 61,        1000,      30000, 34000, 1,
                                      kFull, 1, kFull + 1, kFull - 1, 2,     61,    1};
  struct Case {
    const char *name;
    std::vector<bool> numbered;  // the writers, whether each has a number; line i is by i % n
    bool close;  // the last line's writer closes the log, else the destructor ends it
  } cases[] = {
      {"numbered alone", {true}, true},
      {"two numbered", {true, true}, false},
      {"without a number", {false}, true},
      {"numbered and without", {true, false}, true},
      {"without and two numbered", {false, true, true}, false},
  };
  int round = 0;
  for (const Case &c : cases) {
    std::string file = m_dir.File("case" + std::to_string(round++) + ".log");
    const int writers = static_cast<int>(c.numbered.size());
    const int lines = static_cast<int>(kSizes.size()) * writers;
    LogModel model;
    {
      CStopLog log;
      log.SetPath(file.c_str());
      std::atomic<int> turn{0}, ready{0};
      auto write = [&](int w) {
        EXPECT_EQ(OwnThreadNumber() >= 0, c.numbered[static_cast<size_t>(w)]) << c.name;
        ++ready;
        for (int line = w; line < lines; line += writers) {
          for (int wait = 0; wait < 60000 && turn.load() != line; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          if (turn.load() != line) return;
          // Each writer writes every size.
          std::string text(kSizes[static_cast<size_t>(line / writers)],
                           static_cast<char>('a' + line % 26));
          text.back() = '\n';
          EXPECT_TRUE(log.Write(text.data(), text.size())) << c.name;
          model.Write(text);
          char *copy = nullptr;
          int n = log.GetCopyBuffer(copy);
          EXPECT_EQ(n > 0 ? std::string(copy, static_cast<size_t>(n)) : std::string(),
                    model.buffered)
              << c.name << ", line " << line;
          delete[] copy;
          if (line % 5 == 4) {
            log.Flush();
            model.Flush();
            EXPECT_EQ(CTempDir::Read(file), model.file) << c.name << ", line " << line;
          }
          if (line + 1 == lines && c.close) {
            log.Close();
            model.Flush();
            EXPECT_FALSE(log.Write("refused\n"));
          }
          ++turn;
        }
      };
      // The writers with a number take theirs before the one without starts.
      std::vector<klvtest::CJoiningThread> numbered;
      for (int w = 0; w < writers; ++w)
        if (c.numbered[static_cast<size_t>(w)]) numbered.emplace_back(write, w);
      for (int wait = 0; wait < 60000 && ready.load() < static_cast<int>(numbered.size()); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (int w = 0; w < writers; ++w)
        if (!c.numbered[static_cast<size_t>(w)]) RunWithoutANumber([&, w] { write(w); });
      for (auto &th : numbered) th.Join();
      EXPECT_EQ(turn.load(), lines) << c.name;
      if (!c.close) model.Flush();
    }
    EXPECT_EQ(CTempDir::Read(file), model.file) << c.name;
  }
}

// Merges come back to back: two threads flush and one copies all the time while writers fill
// their rings, so that merges meet lines being written. Files and copies hold whole lines, in
// order.
TEST_F(StopLogTest, BackToBackExchangesKeepEveryLineInPlace) {
  CStopLog log;
  log.SetDir(m_dir.Path().c_str());
  constexpr int kThreads = 4, kLines = 4000;
  std::atomic<int> running{kThreads};
  std::vector<klvtest::CJoiningThread> pool;
  StartLineWriters(log, kThreads, kLines, pool, &running);
  for (int t = 0; t < 2; ++t)
    pool.emplace_back([&] {
      for (int round = 0; round < 1000000 && running.load() > 0; ++round) log.Flush();
    });
  for (int round = 0; round < 1000000 && running.load() > 0; ++round) {
    CopyHoldsWholeLines(log);
  }
  for (auto &th : pool) th.Join();
  log.Flush();
  ExpectEveryWritersLinesInOrder(CTempDir::Read(Day("20261213")), kThreads, kLines);
}

}  // namespace
