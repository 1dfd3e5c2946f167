// CStat holds the statistics a running daemon shows on its system-information pages:
// when it started, how many requests of each kind it answered and blocked, and the
// state of the last database update. The daemon's one object is g_Stat, defined here
// with every count at 0 so that every program links without the daemon; the daemon
// stamps and fills it.
// Thread-safe: the counts, the update status and byte counts are atomics (any thread
// counts, the pages read them); the two time texts are read and written under m_csTime.
// Every decision counts, so each count is kept in parts kThreadApart bytes apart, a reader
// adding them up: a thread with a number of its own (OwnThreadNumber) is the only writer of
// its part and adds with a plain load and store (a locked add would make it wait for the
// stores of its last decision to reach the other cores); threads without one share the
// last part and add atomically.
// Times are printed as "%02d/%s/%d:%02d:%02d:%02d" in local time with English month
// abbreviations, e.g. 07/Mar/2005:09:05:00 (at most 20 characters; 21 bytes hold it).
#pragma once

#include <stdint.h>

#include <atomic>

#include "foundation/sync/CacheLines.h"
#include "foundation/sync/CriticalSection.h"
#include "foundation/sync/ThreadNumber.h"

// Request kinds, used as indexes.
enum eRequestType : int {
  REQ_LIST = 0,      // list checks: the request side of ICAP and the filtering protocols
  REQ_CONTENT = 1,   // content checks: the response side
  REQ_URL = 2,       // URL checks: the KLV and RPC front ends
  REQ_CATEGORY = 3,  // category queries
};

class CStat {
 public:
  CStat() = default;
  CStat(const CStat &) = delete;
  CStat &operator=(const CStat &) = delete;

  // Prints the current time (KlvNow) into the start time.
  void SetStartTime();
  // Copy the start (update) time into out, cut to size - 1 characters and NUL-terminated;
  // empty until stamped. Nothing is written when size < 1.
  void GetStartTime(char *out, int size);
  void GetUploadTime(char *out, int size);
  // Prints the current time into out (at most size - 1 characters).
  void GetSystemTime(char *out, int size);
  // Prints a time given in seconds since the epoch into out.
  void FormatTime(unsigned long time, char *out, int size);

  // Counts of a kind; a kind outside 0..3 is ignored (and reads 0). The counts are
  // 64-bit so a busy daemon never shows a wrapped, negative number.
  void AddTotRequests(eRequestType kind);
  void AddBlockRequests(eRequestType kind);
  uint64_t GetTotRequests(eRequestType kind) const;
  uint64_t GetBlockRequests(eRequestType kind) const;

  // Status 2 (an update was installed) also stamps the update time.
  void SetUploadStatus(int status);
  int GetUploadStatus() const { return m_nUploadStatus.load(); }
  void SetUploadBytes(unsigned long n) { m_nUploadBytes.store(n); }
  unsigned long GetUploadBytes() const { return m_nUploadBytes.load(); }
  void SetUploadBytesRec(unsigned long n) { m_nUploadBytesRec.store(n); }
  unsigned long GetUploadBytesRec() const { return m_nUploadBytesRec.load(); }

 private:
  static const char *const m_szMonths[12];
  static bool ValidKind(eRequestType kind) {
    return static_cast<int>(kind) >= 0 && static_cast<int>(kind) < 4;
  }

  CCriticalSection m_csTime;
  char m_szStartTime[21] KLV_GUARDED_BY(m_csTime) = "";
  char m_szUploadTime[21] KLV_GUARDED_BY(m_csTime) = "";
  static constexpr int kShards = kThreadNumbers + 1;
  struct alignas(kThreadApart) Shard {
    std::atomic<uint64_t> requests[4] = {};
    std::atomic<uint64_t> blocked[4] = {};
  };
  // Adds one to the calling thread's part of a count (requests or blocked of a kind).
  void Count(std::atomic<uint64_t> (Shard::*counts)[4], eRequestType kind);
  Shard m_shards[kShards];
  std::atomic<unsigned long> m_nUploadBytes{0};
  std::atomic<unsigned long> m_nUploadBytesRec{0};
  std::atomic<int> m_nUploadStatus{0};
};

extern CStat g_Stat;
