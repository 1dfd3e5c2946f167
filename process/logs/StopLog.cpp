#include "process/logs/StopLog.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "foundation/files/CheckedFile.h"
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

void *StopLogThread(void *) {
  for (;;) {
    sleep(kFlushSeconds);
    g_RequestLog.Flush();
  }
  return nullptr;
}

}  // namespace

CStopLog::CStopLog() : m_buffer(new char[kBufferSize]), m_spare(new char[kBufferSize]) {
  m_current.store(m_buffer.get(), std::memory_order_relaxed);
}

CStopLog::~CStopLog() {
  Batch batch;
  {
    CSpinGuard lock(m_cs);
    HoldPlacesLocked();
    TakeLocked(batch);
    ReleasePlacesLocked();
  }
  if (batch.size > 0) Append(batch);
  for (std::atomic<Stage *> &stage : m_stages) delete stage.load(std::memory_order_acquire);
}

void CStopLog::HoldPlacesLocked() {
  m_size = static_cast<int>(m_place.fetch_or(kHeld, std::memory_order_acquire) & ~kHeld);
}

void CStopLog::ReleasePlacesLocked() {
  uint64_t size = static_cast<uint64_t>(m_size);
  m_place.store(m_closed ? size | kHeld : size, std::memory_order_release);
}

void CStopLog::CountCopy(int number, size_t n) {
  // A thread with a number of its own is the only writer of its part: a plain store
  // publishes the count (and the bytes before it) without waiting for the line's bytes to
  // reach the other cores. The others share the last part.
  if (number >= 0) {
    std::atomic<size_t> &bytes = m_copied[number].bytes;
    bytes.store(bytes.load(std::memory_order_relaxed) + n, std::memory_order_release);
  } else {
    m_copied[kCopyParts - 1].bytes.fetch_add(n, std::memory_order_release);
  }
}

size_t CStopLog::CopiedLocked() const {
  size_t sum = 0;
  for (const CopyPart &p : m_copied) sum += p.bytes.load(std::memory_order_acquire);
  return sum;
}

void CStopLog::AwaitCopiesLocked() {
  // The writers still copying hold no lock: they finish without this one.
  for (int spins = 0; CopiedLocked() != static_cast<size_t>(m_size); spins++)
    CSpinLock::Wait(spins);
}

void CStopLog::TakeLocked(Batch &batch) {
  AwaitCopiesLocked();
  // The full buffer goes with the batch and the spare takes its place; only when the spare
  // is still out with an earlier batch are the bytes copied.
  if (m_spare) {
    batch.buffer = std::move(m_buffer);
    m_buffer = std::move(m_spare);
    m_current.store(m_buffer.get(), std::memory_order_relaxed);
  } else {
    batch.text.assign(m_buffer.get(), static_cast<size_t>(m_size));
  }
  batch.size = static_cast<size_t>(m_size);
  batch.dir = m_hasDir ? m_dir : std::string();
  batch.path = m_hasPath ? m_path : std::string();
  batch.ticket = m_nextTicket++;
  m_size = 0;
  for (CopyPart &p : m_copied) p.bytes.store(0, std::memory_order_relaxed);
  // The next generation stages its lines in the areas of the one before this one: their
  // scatter must be over before a line takes a place in it.
  uint64_t generation = m_generation.load(std::memory_order_relaxed);
  std::atomic<bool> &reused = m_scattering[(generation + 1) & 1];
  for (int spins = 0; reused.load(std::memory_order_acquire); spins++) CSpinLock::Wait(spins);
  m_scattering[generation & 1].store(true, std::memory_order_relaxed);
  m_generation.store(generation + 1, std::memory_order_relaxed);
  batch.generation = generation;
  batch.staged = true;
}

CStopLog::Stage *CStopLog::NewStage(int number) {
  // Default-initialised: the areas' bytes are touched only as lines fill them.
  Stage *stage = new (std::nothrow) Stage;
  if (stage) m_stages[number].store(stage, std::memory_order_release);
  return stage;
}

inline bool CStopLog::StageLine(int number, uint64_t generation, uint64_t at, const char *text,
                                size_t n) {
  Stage *stage = m_stages[number].load(std::memory_order_relaxed);
  if (__builtin_expect(!stage, 0) && !(stage = NewStage(number))) return false;
  uint64_t from = generation << kEndBits | at;
  bool follows = stage->end == from;
  stage->end = from + n;
  if (follows) return false;
  StageArea &area = stage->area[generation & 1];
  if (area.generation != generation) {
    area.generation = generation;
    area.used = 0;
  }
  if (n + 4 > kStageSize - area.used) return false;
  // A place and a length fit two bytes each: both are below kBufferSize.
  uint16_t head[2] = {static_cast<uint16_t>(at), static_cast<uint16_t>(n)};
  char *to = area.bytes + area.used;
  memcpy(to, head, sizeof(head));
  memcpy(to + sizeof(head), text, n);
  area.used += sizeof(head) + n;
  stage->next = to + sizeof(head) + n;
  return true;
}

void CStopLog::ScatterStaged(uint64_t generation, char *to) const {
  for (const std::atomic<Stage *> &s : m_stages) {
    const Stage *stage = s.load(std::memory_order_acquire);
    if (!stage) continue;
    const StageArea &area = stage->area[generation & 1];
    if (area.generation != generation) continue;
    for (size_t at = 0; at < area.used;) {
      uint16_t head[2];
      memcpy(head, area.bytes + at, sizeof(head));
      memcpy(to + head[0], area.bytes + at + sizeof(head), head[1]);
      at += sizeof(head) + head[1];
    }
  }
}

void CStopLog::FinishBatch(Batch &batch) {
  if (!batch.staged) return;
  ScatterStaged(batch.generation, batch.buffer ? batch.buffer.get() : &batch.text[0]);
  batch.staged = false;
  m_scattering[batch.generation & 1].store(false, std::memory_order_release);
}

void CStopLog::ExpectWrite() {
  PrefetchForWrite(&m_place);
  // And the lines of the staging area that the next line will fill: the thread that scattered
  // them last has read them. (After an exchange, or when the line follows the thread's last one
  // in the buffer, it goes elsewhere: the hint is then lost.)
  int number = OwnThreadNumber();
  if (number < 0) return;
  const Stage *stage = m_stages[number].load(std::memory_order_relaxed);
  if (!stage) return;
  const char *next = stage->next;
  static_assert(kExpectedBytes == 5 * 64, "five lines");
  PrefetchForWrite(next);
  PrefetchForWrite(next + 64);
  PrefetchForWrite(next + 128);
  PrefetchForWrite(next + 192);
  PrefetchForWrite(next + 256);
}

bool CStopLog::Write(const char *text) {
  return !text || Write(text, strlen(text));
}

bool CStopLog::Write(const char *text, size_t n) {
  if (!text) return true;
  int number = OwnThreadNumber();
  // The quick way: the line's place is taken with one atomic step while the buffer has
  // room and nobody holds the places; its bytes are staged or copied after it. The line of
  // m_place is asked for to be written, as the load would fetch it only to be read and the
  // step then fetch it again.
  PrefetchForWrite(&m_place);
  uint64_t at = m_place.load(std::memory_order_relaxed);
  while (!(at & kHeld) && at + n + 1 <= static_cast<uint64_t>(kBufferSize)) {
    if (m_place.compare_exchange_weak(at, at + n, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
      if (number < 0 || n == 0 ||
          !StageLine(number, m_generation.load(std::memory_order_relaxed), at, text, n))
        memcpy(m_current.load(std::memory_order_relaxed) + at, text, n);
      CountCopy(number, n);
      return true;
    }
  }
  Batch batch, overlong;
  bool flush = false, straight = false;
  char *place = nullptr;
  {
    CSpinGuard lock(m_cs);
    if (m_closed) return false;
    HoldPlacesLocked();
    if (n + static_cast<size_t>(m_size) + 1 > static_cast<size_t>(kBufferSize)) {
      TakeLocked(batch);
      flush = true;
    }
    if (n + 1 > static_cast<size_t>(kBufferSize)) {
      // Too long for any buffer: it follows the buffered text straight into the file.
      overlong.text.assign(text, n);
      overlong.size = n;
      overlong.dir = m_hasDir ? m_dir : std::string();
      overlong.path = m_hasPath ? m_path : std::string();
      overlong.ticket = m_nextTicket++;
      straight = true;
    } else {
      // The line's place is taken in order under the lock; its bytes are copied after it.
      place = m_buffer.get() + m_size;
      m_size += static_cast<int>(n);
    }
    ReleasePlacesLocked();
  }
  if (place) {
    memcpy(place, text, n);
    CountCopy(number, n);
  }
  if (flush) Append(batch);
  if (straight) Append(overlong);
  return true;
}

void CStopLog::Flush() {
  Batch batch;
  {
    CSpinGuard lock(m_cs);
    HoldPlacesLocked();
    TakeLocked(batch);
    ReleasePlacesLocked();
  }
  Append(batch);
}

void CStopLog::Close() {
  Batch batch;
  {
    CSpinGuard lock(m_cs);
    m_closed = true;
    // The places stay held for good: every later line takes the locked way and is refused.
    HoldPlacesLocked();
    TakeLocked(batch);
    ReleasePlacesLocked();
  }
  // Batches that writers took before (earlier tickets) are appended first.
  Append(batch);
}

void CStopLog::Append(Batch &batch) {
  // Its staged lines first, before the wait for its turn.
  FinishBatch(batch);
  std::unique_lock<std::mutex> lock(m_fileCs);
  m_turn.wait(lock, [&] { return m_served == batch.ticket; });
  bool ok = AppendToFile(batch);
  if (!ok) {
    m_lostBytes += batch.size;
    if (!m_failing)
      syslog(LOG_ERR, "CStopLog: cannot append to %s; buffered lines are lost",
             !batch.path.empty()  ? batch.path.c_str()
             : !batch.dir.empty() ? batch.dir.c_str()
                                  : "(no target)");
  }
  m_failing = !ok;
  m_served++;
  lock.unlock();
  m_turn.notify_all();
  if (batch.buffer) {
    CSpinGuard buffer(m_cs);
    if (!m_spare) m_spare = std::move(batch.buffer);
  }
}

bool CStopLog::AppendToFile(const Batch &batch) {
  std::string file;
  if (!batch.path.empty())
    file = batch.path;
  else if (!batch.dir.empty())
    file = DailyFile(batch.dir, KlvNow());
  else
    return batch.size == 0;
  int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  CCheckedFile out(fdopen(fd, "ab"));
  if (!out) {
    close(fd);
    return false;
  }
  if (batch.size > 0 && fwrite(batch.Bytes(), 1, batch.size, out.Get()) != batch.size) return false;
  return out.Close();
}

void CStopLog::SetDir(const char *dir) {
  if (!dir) return;
  CSpinGuard lock(m_cs);
  m_dir = dir;
  m_hasDir = true;
}

void CStopLog::SetPath(const char *path) {
  CSpinGuard lock(m_cs);
  m_path = path ? path : "";
  m_hasPath = path != nullptr;
}

char *CStopLog::GetDir() {
  CSpinGuard lock(m_cs);
  if (!m_hasPath) return nullptr;
  char *copy = new char[m_path.size() + 1];
  memcpy(copy, m_path.c_str(), m_path.size() + 1);
  return copy;
}

int CStopLog::GetCopyBuffer(char *&out) {
  CSpinGuard lock(m_cs);
  HoldPlacesLocked();
  int size = m_size;
  char *copy = nullptr;
  if (size > 0) {
    AwaitCopiesLocked();
    copy = new (std::nothrow) char[size];
    if (copy) {
      memcpy(copy, m_buffer.get(), static_cast<size_t>(size));
      ScatterStaged(m_generation.load(std::memory_order_relaxed), copy);
    }
  }
  ReleasePlacesLocked();
  if (size <= 0) return 0;
  out = copy;
  return copy ? size : -1;
}

bool StartStopLog() {
  return CreateThread(nullptr, 0, StopLogThread, nullptr, 0, nullptr);
}
