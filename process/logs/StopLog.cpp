#include "process/logs/StopLog.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "foundation/sync/SpinLock.h"
#include "foundation/sync/Thread.h"
#include "foundation/sync/ThreadNumber.h"
#include "foundation/system/Clock.h"

CStopLog g_RequestLog;
CStopLog g_ActionLog;
CStopLog g_SSLLog;

namespace {

constexpr int kFlushSeconds = 300;

// The daily file of dir for the local date of now.
std::string DailyFile(const std::string &dir, time_t now) {
  tm t;
  memset(&t, 0, sizeof(t));
  localtime_r(&now, &t);
  char name[64];
  snprintf(name, sizeof(name), "/request%04d%02d%02d.log", t.tm_year + 1900, t.tm_mon + 1,
           t.tm_mday);
  return dir + name;
}

// The order of lines across threads: nanoseconds of CLOCK_MONOTONIC, which never goes back
// between processors (a raw time-stamp counter may), from 2 up (0 and 1 are a ring's marks).
inline uint64_t Stamp() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec) + 2;
}

// Keeps what follows from running before the clock was read; a locked step after it then
// keeps the loads after that step from reading what was there before that time.
inline void AfterStamp() {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("lfence" ::: "memory");
#endif
}

void *StopLogThread(void *) {
  for (;;) {
    sleep(kFlushSeconds);
    g_RequestLog.Flush();
  }
  return nullptr;
}

}  // namespace

CStopLog::CStopLog() : m_buffer(new char[kBufferSize]) {}

CStopLog::~CStopLog() {
  {
    CScopedLock lock(m_mergeCs);
    MergeLocked(Reach::kAll);
    if (m_size > 0) AppendBufferLocked();
  }
  for (std::atomic<Ring *> &ring : m_rings) delete ring.load(std::memory_order_acquire);
  for (Shared &shared : m_shared) delete shared.ring.load(std::memory_order_acquire);
}

CStopLog::Ring *CStopLog::NewRing(std::atomic<Ring *> &slot) {
  // Default-initialised: the ring's bytes are touched only as lines fill them.
  Ring *ring = new (std::nothrow) Ring;
  if (ring) slot.store(ring, std::memory_order_release);
  return ring;
}

int CStopLog::RingsLocked(Ring **rings) const {
  int n = 0;
  for (const std::atomic<Ring *> &ring : m_rings)
    if (Ring *r = ring.load(std::memory_order_acquire)) rings[n++] = r;
  for (const Shared &shared : m_shared)
    if (Ring *r = shared.ring.load(std::memory_order_acquire)) rings[n++] = r;
  return n;
}

void CStopLog::ExpectWrite() {
  int number = OwnThreadNumber();
  if (number < 0) return;
  Ring *ring = m_rings[number].load(std::memory_order_relaxed);
  if (!ring) return;
  // The busy mark (a merger may have read it since) and the bytes the line will fill.
  PrefetchForWrite(&ring->busy);
  const char *next = ring->bytes + ring->head.load(std::memory_order_relaxed) % kRingSize;
  PrefetchForWrite(next);
  PrefetchForWrite(next + 64);
  PrefetchForWrite(next + 128);
  PrefetchForWrite(next + 192);
}

bool CStopLog::Write(const char *text) {
  return !text || Write(text, strlen(text));
}

bool CStopLog::Write(const char *text, size_t n) {
  if (!text) return true;
  if (n > kBigLine) return WriteMerged(text, n);
  int number = OwnThreadNumber();
  Ring *ring = nullptr;
  if (number >= 0) {
    ring = m_rings[number].load(std::memory_order_relaxed);
    if (__builtin_expect(!ring, 0)) ring = NewRing(m_rings[number]);
  }
  Put put = ring ? PutLine(*ring, text, n) : PutShared(text, n);
  // A full ring's line is merged at once: the merge that comes first empties the ring.
  if (put == Put::kFull) return WriteMerged(text, n);
  if (put == Put::kMergeDue) TryMerge();
  return put != Put::kRefused;
}

CStopLog::Put CStopLog::PutShared(const char *text, size_t n) {
  // Into the ring of a shared slot whose lock the caller holds; kFull when it cannot be had.
  auto put = [&](Shared &shared) {
    Ring *ring = shared.ring.load(std::memory_order_relaxed);
    if (!ring && !(ring = NewRing(shared.ring))) return Put::kFull;
    return PutLine(*ring, text, n);
  };
  // A holder that lost the processor holds up only those that wait for its ring: the others
  // take another.
  uintptr_t self = static_cast<uintptr_t>(pthread_self());
  int first = static_cast<int>((self >> 12 ^ self >> 20) % kSharedRings);
  for (int i = 0; i < kSharedRings; i++) {
    Shared &shared = m_shared[(first + i) % kSharedRings];
    if (shared.lock.try_lock()) {
      CSpinGuard held(shared.lock, CSpinGuard::CAdopt());
      return put(shared);
    }
  }
  CSpinGuard held(m_shared[first].lock);
  return put(m_shared[first]);
}

CStopLog::Put CStopLog::PutLine(Ring &ring, const char *text, size_t n) {
  uint64_t head = ring.head.load(std::memory_order_relaxed);
  size_t at = static_cast<size_t>(head % kRingSize);
  size_t left = kRingSize - at;
  size_t need = kHeadSize + n;
  // A record that would cross the ring's end starts again at its beginning.
  size_t skip = left < need ? left : 0;
  if (head + skip + need - ring.tailSeen > kRingSize) {
    ring.tailSeen = ring.tail.load(std::memory_order_acquire);
    if (head + skip + need - ring.tailSeen > kRingSize) return Put::kFull;
  }
  // Busy before the clock is read, with a full fence: a merger that finds the ring idle
  // after it read its own time then knows this line's stamp comes after that time. Close
  // marks the log closed before it looks at the rings: a line either sees the mark or is
  // waited for.
  ring.busy.exchange(kOpening, std::memory_order_seq_cst);
  if (m_closed.load(std::memory_order_seq_cst)) {
    ring.busy.store(kIdle, std::memory_order_release);
    return Put::kRefused;
  }
  uint64_t stamp = Stamp();
  ring.busy.store(stamp, std::memory_order_release);
  if (skip) {
    if (left >= kHeadSize) memcpy(ring.bytes + at + 8, &kSkip, sizeof(kSkip));
    head += skip;
    at = 0;
  }
  uint32_t len = static_cast<uint32_t>(n);
  char *to = ring.bytes + at;
  memcpy(to, &stamp, sizeof(stamp));
  memcpy(to + 8, &len, sizeof(len));
  memcpy(to + kHeadSize, text, n);
  head += need;
  ring.head.store(head, std::memory_order_release);
  ring.busy.store(kIdle, std::memory_order_release);
  if (__builtin_expect(head < ring.mergeFrom, 1)) return Put::kPut;
  ring.tailSeen = ring.tail.load(std::memory_order_acquire);
  if (head - ring.tailSeen < kMergeAt) {
    ring.mergeFrom = ring.tailSeen + kMergeAt;
    return Put::kPut;
  }
  // Looked at again a little later, in case another merge is under way and this one gives
  // way to it.
  ring.mergeFrom = head + kMergeAt / 4;
  return Put::kMergeDue;
}

bool CStopLog::WriteMerged(const char *text, size_t n) {
  CScopedLock lock(m_mergeCs);
  if (m_closed.load(std::memory_order_acquire)) return false;
  MergeLocked(Reach::kBegun);
  EmitLocked(text, n);
  return true;
}

bool CStopLog::TryMerge() {
  if (m_merging.load(std::memory_order_relaxed) || !m_mergeCs.TryLock()) return false;
  CScopedLock lock(m_mergeCs, CScopedLock::CAdopt());
  return MergeLocked(Reach::kNoWait);
}

namespace {

// A ring's lines still to be merged (from its tail, from, to its head, end), and the record
// at its front.
struct Cursor {
  const char *bytes;
  std::atomic<uint64_t> *tail;
  uint64_t from, at, end;
  uint64_t stamp;
  uint32_t len;
  // Gives the merged bytes back to the ring's holder; a ring left as it was is not written.
  void Done() const {
    if (at != from) tail->store(at, std::memory_order_release);
  }
};

}  // namespace

bool CStopLog::MergeLocked(Reach reach) {
  uint64_t mark = reach == Reach::kAll ? ~uint64_t{0} : Stamp();
  AfterStamp();
  // A full fence too: the rings' marks are read after the time (see PutLine).
  m_merging.exchange(true, std::memory_order_seq_cst);
  Ring *rings[kMaxRings];
  int count = RingsLocked(rings);
  Cursor cursors[kMaxRings];
  int live = 0;
  // The record at a cursor's front, past the ring's end and skips; false at its end.
  auto front = [](Cursor &c) {
    while (c.at < c.end) {
      size_t at = static_cast<size_t>(c.at % kRingSize), left = kRingSize - at;
      uint32_t len = kSkip;
      if (left >= kHeadSize) memcpy(&len, c.bytes + at + 8, sizeof(len));
      if (len == kSkip) {
        c.at += left;
        continue;
      }
      memcpy(&c.stamp, c.bytes + at, sizeof(c.stamp));
      c.len = len;
      return true;
    }
    return false;
  };
  for (int i = 0; i < count; i++) {
    Ring &ring = *rings[i];
    uint64_t busy = ring.busy.load(std::memory_order_acquire);
    // A line whose stamp is being read may come before the mark; with reach kBegun, so may
    // one being written; with kAll, every line is waited for.
    auto waits = [&] {
      return busy == kOpening || (reach == Reach::kBegun && busy != kIdle && busy <= mark) ||
             (reach == Reach::kAll && busy != kIdle);
    };
    for (int spins = 0; waits(); spins++) {
      if (reach == Reach::kNoWait && spins >= 64) {
        m_merging.store(false, std::memory_order_relaxed);
        return false;
      }
      CSpinLock::Wait(spins);
      busy = ring.busy.load(std::memory_order_acquire);
    }
    // A line being written: the lines stamped from its time on wait for the next merge.
    if (busy != kIdle && busy <= mark) mark = busy - 1;
    uint64_t from = ring.tail.load(std::memory_order_relaxed);
    cursors[live++] = {
        ring.bytes, &ring.tail, from, from, ring.head.load(std::memory_order_acquire), 0, 0};
  }
  // Drop the cursors with nothing to merge now.
  int open = 0;
  for (int i = 0; i < live; i++) {
    Cursor &c = cursors[i];
    if (front(c) && c.stamp <= mark)
      cursors[open++] = c;
    else
      c.Done();
  }
  while (open > 0) {
    int first = 0;
    for (int i = 1; i < open; i++)
      if (cursors[i].stamp < cursors[first].stamp) first = i;
    Cursor &c = cursors[first];
    EmitLocked(c.bytes + c.at % kRingSize + kHeadSize, c.len);
    c.at += kHeadSize + c.len;
    if (!front(c) || c.stamp > mark) {
      c.Done();
      cursors[first] = cursors[--open];
    }
  }
  m_merging.store(false, std::memory_order_relaxed);
  return true;
}

void CStopLog::EmitLocked(const char *text, size_t n) {
  if (n + m_size + 1 > static_cast<size_t>(kBufferSize)) {
    AppendBufferLocked();
  }
  if (n + 1 > static_cast<size_t>(kBufferSize)) {
    // Too long for any buffer: it follows the buffered text straight into the file.
    AppendLocked(text, n);
  } else {
    memcpy(m_buffer.get() + m_size, text, n);
    m_size += n;
  }
}

void CStopLog::Flush() {
  CScopedLock lock(m_mergeCs);
  MergeLocked(Reach::kBegun);
  AppendBufferLocked();
}

void CStopLog::Close() {
  CScopedLock lock(m_mergeCs);
  // Before the rings are looked at: every later line sees it (see PutLine).
  m_closed.store(true, std::memory_order_seq_cst);
  MergeLocked(Reach::kAll);
  AppendBufferLocked();
  m_file.Close();
}

void CStopLog::AppendBufferLocked() {
  AppendLocked(m_buffer.get(), m_size);
  m_size = 0;
}

void CStopLog::AppendLocked(const char *bytes, size_t n) {
  bool ok = AppendToFile(bytes, n);
  if (!ok) {
    m_lostBytes += n;
    if (!m_failing)
      syslog(LOG_ERR, "CStopLog: cannot append to %s; buffered lines are lost",
             m_hasPath && !m_path.empty() ? m_path.c_str()
             : m_hasDir && !m_dir.empty() ? m_dir.c_str()
                                          : "(no target)");
  }
  m_failing = !ok;
}

bool CStopLog::AppendToFile(const char *bytes, size_t n) {
  if (m_hasPath && !m_path.empty()) return m_file.Append(m_path, bytes, n);
  if (m_hasDir && !m_dir.empty()) return m_file.Append(DailyFile(m_dir, KlvNow()), bytes, n);
  return n == 0;
}

void CStopLog::SetDir(const char *dir) {
  if (!dir) return;
  CScopedLock lock(m_mergeCs);
  m_dir = dir;
  m_hasDir = true;
}

void CStopLog::SetPath(const char *path) {
  CScopedLock lock(m_mergeCs);
  m_path = path ? path : "";
  m_hasPath = path != nullptr;
}

char *CStopLog::GetDir() {
  CScopedLock lock(m_mergeCs);
  if (!m_hasPath) return nullptr;
  char *copy = new char[m_path.size() + 1];
  memcpy(copy, m_path.c_str(), m_path.size() + 1);
  return copy;
}

int CStopLog::GetCopyBuffer(char *&out) {
  CScopedLock lock(m_mergeCs);
  MergeLocked(Reach::kBegun);
  if (m_size == 0) return 0;
  char *copy = new (std::nothrow) char[m_size];
  if (!copy) return -1;
  memcpy(copy, m_buffer.get(), m_size);
  out = copy;
  return static_cast<int>(m_size);
}

bool StartStopLog() {
  return CreateThread(nullptr, 0, StopLogThread, nullptr, 0, nullptr);
}
