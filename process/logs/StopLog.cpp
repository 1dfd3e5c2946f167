#include "process/logs/StopLog.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "foundation/files/CheckedFile.h"
#include "foundation/sync/Thread.h"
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
}

void CStopLog::HoldPlacesLocked() {
  m_size = static_cast<int>(m_place.fetch_or(kHeld, std::memory_order_acquire) & ~kHeld);
}

void CStopLog::ReleasePlacesLocked() {
  uint64_t size = static_cast<uint64_t>(m_size);
  m_place.store(m_closed ? size | kHeld : size, std::memory_order_release);
}

void CStopLog::CountCopy(size_t n) {
  // Each thread counts on one part, given in turn on its first line.
  static std::atomic<unsigned> s_next{0};
  thread_local unsigned part = s_next.fetch_add(1, std::memory_order_relaxed) % kCopyParts;
  m_copied[part].bytes.fetch_add(n, std::memory_order_release);
}

size_t CStopLog::CopiedLocked() const {
  size_t sum = 0;
  for (const CopyPart &p : m_copied) sum += p.bytes.load(std::memory_order_acquire);
  return sum;
}

void CStopLog::AwaitCopiesLocked() {
  // The writers still copying hold no lock: they finish without this one.
  for (int spins = 0; CopiedLocked() != static_cast<size_t>(m_size); spins++) {
    if (spins < 64)
      CSpinLock::Pause();
    else
      sched_yield();
  }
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
}

bool CStopLog::Write(const char *text) {
  return !text || Write(text, strlen(text));
}

bool CStopLog::Write(const char *text, size_t n) {
  if (!text) return true;
  // The quick way: the line's place is taken with one atomic step while the buffer has
  // room and nobody holds the places; its bytes are copied after it.
  uint64_t at = m_place.load(std::memory_order_relaxed);
  while (!(at & kHeld) && at + n + 1 <= static_cast<uint64_t>(kBufferSize)) {
    if (m_place.compare_exchange_weak(at, at + n, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
      memcpy(m_current.load(std::memory_order_relaxed) + at, text, n);
      CountCopy(n);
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
    CountCopy(n);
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
    if (copy) memcpy(copy, m_buffer.get(), static_cast<size_t>(size));
  }
  ReleasePlacesLocked();
  if (size <= 0) return 0;
  out = copy;
  return copy ? size : -1;
}

bool StartStopLog() {
  return CreateThread(nullptr, 0, StopLogThread, nullptr, 0, nullptr);
}
