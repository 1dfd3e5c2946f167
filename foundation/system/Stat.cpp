/*
 * Keeps the global statistics. Start and upload times are stored as formatted text under m_csTime.
 * Request and blocked counts per kind are split into shards indexed by thread number. Each time is
 * formatted before the lock is taken, so the lock covers only the copy. Readers of a count sum
 * every shard.
 */
#include "foundation/system/Stat.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "foundation/system/Clock.h"

CStat g_Stat;

const char *const CStat::m_szMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

// Copies at most size-1 characters and always terminates the result: "12/Mar" with size 4 gives
// "12/".
void CopyCut(const char *text, char *out, int size) {
  if (!out || size < 1) return;
  size_t len = strnlen(text, static_cast<size_t>(size) - 1);
  memcpy(out, text, len);
  out[len] = '\0';
}

}  // namespace

void CStat::FormatTime(unsigned long time, char *out, int size) {
  if (!out || size < 1) return;
  time_t t = static_cast<time_t>(time);
  struct tm tm;
  // When conversion fails or the month is out of range, the result is an empty string, which also
  // keeps the m_szMonths index within 0 to 11.
  if (!localtime_r(&t, &tm) || tm.tm_mon < 0 || tm.tm_mon > 11) {
    out[0] = '\0';
    return;
  }
  // Printed whole into a buffer that fits any field values, then cut to the caller's size
  // (the fields of a real date never need the room).
  char text[80];
  snprintf(text, sizeof text, "%02d/%s/%d:%02d:%02d:%02d", tm.tm_mday, m_szMonths[tm.tm_mon],
           tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  CopyCut(text, out, size);
}

void CStat::GetSystemTime(char *out, int size) {
  FormatTime(static_cast<unsigned long>(KlvNow()), out, size);
}

void CStat::SetStartTime() {
  char text[sizeof m_szStartTime];
  GetSystemTime(text, sizeof text);
  CScopedLock lock(m_csTime);
  // The whole buffer is copied under the lock, so GetStartTime never sees a half-written time.
  memcpy(m_szStartTime, text, sizeof text);
}

void CStat::GetStartTime(char *out, int size) {
  CScopedLock lock(m_csTime);
  CopyCut(m_szStartTime, out, size);
}

void CStat::GetUploadTime(char *out, int size) {
  CScopedLock lock(m_csTime);
  CopyCut(m_szUploadTime, out, size);
}

void CStat::SetUploadStatus(int status) {
  m_nUploadStatus.store(status);
  // The status is always stored, but only status 2 stamps a new upload time.
  if (status != 2) return;
  char text[sizeof m_szUploadTime];
  GetSystemTime(text, sizeof text);
  CScopedLock lock(m_csTime);
  memcpy(m_szUploadTime, text, sizeof text);
}

void CStat::Count(std::atomic<uint64_t> (Shard::*counts)[4], eRequestType kind) {
  // Kinds that fail ValidKind are dropped without counting.
  if (!ValidKind(kind)) return;
  int number = OwnThreadNumber();
  // A numbered thread is the only writer of its shard, so a plain load and store can add one.
  // Threads without a number may share the last shard, so they use an atomic add.
  if (number >= 0) {
    std::atomic<uint64_t> &count = (m_shards[number].*counts)[kind];
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  } else {
    (m_shards[kShards - 1].*counts)[kind].fetch_add(1, std::memory_order_relaxed);
  }
}

void CStat::AddTotRequests(eRequestType kind) {
  Count(&Shard::requests, kind);
}

void CStat::AddBlockRequests(eRequestType kind) {
  Count(&Shard::blocked, kind);
}

uint64_t CStat::GetTotRequests(eRequestType kind) const {
  if (!ValidKind(kind)) return 0;
  uint64_t sum = 0;
  // Each shard is read with its own relaxed load, so an add racing with the sum may or may not be
  // included.
  for (const Shard &s : m_shards) sum += s.requests[kind].load(std::memory_order_relaxed);
  return sum;
}

uint64_t CStat::GetBlockRequests(eRequestType kind) const {
  if (!ValidKind(kind)) return 0;
  uint64_t sum = 0;
  for (const Shard &s : m_shards) sum += s.blocked[kind].load(std::memory_order_relaxed);
  return sum;
}
