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

CStopLog::CStopLog() {
  m_buffer[0] = '\0';
}

CStopLog::~CStopLog() {
  Batch batch;
  {
    CScopedLock lock(m_cs);
    TakeLocked(batch);
  }
  if (!batch.text.empty()) Append(batch);
}

void CStopLog::TakeLocked(Batch &batch) {
  batch.text.assign(m_buffer, static_cast<size_t>(m_size));
  batch.dir = m_hasDir ? m_dir : std::string();
  batch.path = m_hasPath ? m_path : std::string();
  batch.ticket = m_nextTicket++;
  m_size = 0;
  m_buffer[0] = '\0';
}

bool CStopLog::Write(const char *text) {
  if (!text) return true;
  size_t n = strlen(text);
  Batch batch, overlong;
  bool flush = false, straight = false;
  {
    CScopedLock lock(m_cs);
    if (m_closed) return false;
    if (n + static_cast<size_t>(m_size) + 1 > static_cast<size_t>(kBufferSize)) {
      TakeLocked(batch);
      flush = true;
    }
    if (n + 1 > static_cast<size_t>(kBufferSize)) {
      // Too long for any buffer: it follows the buffered text straight into the file.
      overlong.text.assign(text, n);
      overlong.dir = batch.dir;
      overlong.path = batch.path;
      overlong.ticket = m_nextTicket++;
      straight = true;
    } else {
      memcpy(m_buffer + m_size, text, n);
      m_size += static_cast<int>(n);
    }
  }
  if (flush) Append(batch);
  if (straight) Append(overlong);
  return true;
}

void CStopLog::Flush() {
  Batch batch;
  {
    CScopedLock lock(m_cs);
    TakeLocked(batch);
  }
  Append(batch);
}

void CStopLog::Close() {
  Batch batch;
  {
    CScopedLock lock(m_cs);
    m_closed = true;
    TakeLocked(batch);
  }
  // Batches that writers took before (earlier tickets) are appended first.
  Append(batch);
}

void CStopLog::Append(const Batch &batch) {
  std::unique_lock<std::mutex> lock(m_fileCs);
  m_turn.wait(lock, [&] { return m_served == batch.ticket; });
  bool ok = AppendToFile(batch);
  if (!ok) {
    m_lostBytes += batch.text.size();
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
}

bool CStopLog::AppendToFile(const Batch &batch) {
  std::string file;
  if (!batch.path.empty())
    file = batch.path;
  else if (!batch.dir.empty())
    file = DailyFile(batch.dir, KlvNow());
  else
    return batch.text.empty();
  int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  CCheckedFile out(fdopen(fd, "ab"));
  if (!out) {
    close(fd);
    return false;
  }
  if (!batch.text.empty() &&
      fwrite(batch.text.data(), 1, batch.text.size(), out.Get()) != batch.text.size())
    return false;
  return out.Close();
}

void CStopLog::SetDir(const char *dir) {
  if (!dir) return;
  CScopedLock lock(m_cs);
  m_dir = dir;
  m_hasDir = true;
}

void CStopLog::SetPath(const char *path) {
  CScopedLock lock(m_cs);
  m_path = path ? path : "";
  m_hasPath = path != nullptr;
}

char *CStopLog::GetDir() {
  CScopedLock lock(m_cs);
  if (!m_hasPath) return nullptr;
  char *copy = new char[m_path.size() + 1];
  memcpy(copy, m_path.c_str(), m_path.size() + 1);
  return copy;
}

int CStopLog::GetCopyBuffer(char *&out) {
  CScopedLock lock(m_cs);
  if (m_size <= 0) return 0;
  char *copy = new (std::nothrow) char[m_size];
  if (!copy) {
    out = nullptr;
    return -1;
  }
  memcpy(copy, m_buffer, static_cast<size_t>(m_size));
  out = copy;
  return m_size;
}

bool StartStopLog() {
  return CreateThread(nullptr, 0, StopLogThread, nullptr, 0, nullptr);
}
