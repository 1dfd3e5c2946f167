// CStopLog is a log file buffered in memory: lines are collected in a 65,536-byte buffer
// and appended to the file when the next line would not fit and on Flush. The target is
// a fixed file (SetPath) or, without one, the daily file "request%04d%02d%02d.log" of a
// directory (SetDir), named after the local date of the moment it is written to. Files
// are created with mode 0640: request logs hold user names and client addresses. The file
// stays open from one append to the next while its name still leads to it.
//
// The daemon's three logs are the globals below: g_RequestLog (one line per logged
// request; flushed every 300 s by the thread StartStopLog starts and by pages, and closed
// by Exit: its last flush, after which no line is taken), g_ActionLog (actions.log) and
// g_SSLLog (sslmessages.log).
//
// Thread-safety: every decision writes a line, so a line takes no step that other cores
// share. Each thread number has a ring of its own (threads without a number share
// kSharedRings more, each under a spin lock, taking the first that is free): a line goes
// into it with the time it was written (CLOCK_MONOTONIC, read after the ring is marked busy
// with a full fence), and nothing else. A merger (a writer whose ring has gathered kMergeAt
// bytes, or whoever flushes, copies or closes) moves the lines of every ring into the
// buffer in the order of their times, up to a mark below which no line can still come: the
// time the merge began, or just below the time of a line still being written. A Write that
// returned before another began therefore precedes it in the file. The merger alone fills
// the buffer and appends it, under m_mergeCs, so the file receives the same appends, cut at
// the same lines, as from a buffer that each Write filled itself; only a little later, as a
// line reaches the buffer at the merge after its Write (at most about kMergeAt bytes of
// each ring behind). Lines longer than kBigLine, and a line whose ring is full, take
// m_mergeCs at once and merge first. Flush, GetCopyBuffer and Close merge every line whose
// Write returned before they began; Close marks the log closed first and waits for the
// lines being written, which either came before the mark or are refused. A shared ring's
// lock is never held while another lock is taken.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>

#include "foundation/files/AppendFile.h"
#include "foundation/sync/CacheLines.h"
#include "foundation/sync/CriticalSection.h"
#include "foundation/sync/SpinLock.h"
#include "foundation/sync/ThreadNumber.h"
#include "foundation/sync/ThreadSafety.h"

class CStopLog {
 public:
  static constexpr int kBufferSize = 65536;

  CStopLog();
  // Appends what is still buffered once more, as the daemon's files expect at exit.
  ~CStopLog();
  CStopLog(const CStopLog &) = delete;
  CStopLog &operator=(const CStopLog &) = delete;

  // Appends the text (without its NUL). When the text, the buffered bytes and one more
  // byte would exceed the buffer, the buffered text is appended to the file first (at the
  // merge that moves the text into the buffer). A text longer than the buffer can hold goes
  // to the file straight after the buffered text. False, with the text dropped, once the log
  // is closed; true otherwise.
  bool Write(const char *text);
  // The same for the n characters of text (text[n] is its NUL).
  bool Write(const char *text, size_t n);
  // A hint that the calling thread is about to Write: the lines of its ring that the line
  // will fill are asked for now, to be owned by the time the line is ready (nothing else
  // changes).
  void ExpectWrite();
  // Appends the buffered text to the file and empties the buffer. The day's file is
  // created even when nothing is buffered.
  void Flush();
  // The last flush: appends the buffered text, as Flush does, and takes no line after it.
  // Every Write that returned true before Close is in the file when Close returns.
  void Close();

  // The directory of the daily files; null is ignored.
  void SetDir(const char *dir);
  // A fixed file, which takes precedence over the directory; null clears it.
  void SetPath(const char *path);
  // An array-new copy of the fixed path (the caller deletes it), or null.
  char *GetDir();
  // A copy (array new, not terminated) of the buffered bytes into out and their number;
  // 0 with out untouched when nothing is buffered, -1 when the copy cannot be made.
  int GetCopyBuffer(char *&out);

  // Bytes that could not be appended since the start (the file could not be opened or
  // written, or no target was set). The first failure of a run of failures is logged.
  uint64_t GetLostBytes() const { return m_lostBytes.load(); }

 private:
  // A thread's ring: records of a stamp (8 bytes), a length (4 bytes) and the line's bytes,
  // one after the other; a record that would cross the ring's end starts again at its
  // beginning, after a length of kSkip (or fewer than kHeadSize bytes left, which are
  // skipped as well). head and tail count every byte that went in and out.
  static constexpr size_t kRingSize = 65536;
  static constexpr size_t kHeadSize = 12;
  static constexpr uint32_t kSkip = ~uint32_t{0};
  // Lines longer than this are merged at once instead of going through a ring.
  static constexpr size_t kBigLine = 4096;
  // A ring holding this many bytes not yet merged asks for a merge.
  static constexpr uint64_t kMergeAt = 8192;
  // What a ring's busy mark holds besides a line's stamp: nothing being written, or a line
  // whose stamp is being read.
  static constexpr uint64_t kIdle = 0, kOpening = 1;
  struct Ring {
    // Written by the ring's holder, read by mergers.
    alignas(kThreadApart) std::atomic<uint64_t> busy{kIdle};
    std::atomic<uint64_t> head{0};
    // The holder's own: the last tail it read, and the head at which it next asks for a merge.
    uint64_t tailSeen = 0;
    uint64_t mergeFrom = kMergeAt;
    // Written by mergers (under m_mergeCs), read by the holder.
    alignas(kThreadApart) std::atomic<uint64_t> tail{0};
    alignas(kThreadApart) char bytes[kRingSize];
  };
  // What became of a line put into a ring.
  enum class Put { kPut, kMergeDue, kFull, kRefused };
  // Puts the line into ring (held by the caller): kMergeDue when the ring now holds kMergeAt
  // bytes not yet merged, kFull (nothing done) when the line does not fit, kRefused once the
  // log is closed.
  Put PutLine(Ring &ring, const char *text, size_t n);
  // Puts the line into a shared ring: the first whose lock is free, from one that depends on
  // the thread, else that one once it is (kFull also when no ring can be allocated).
  Put PutShared(const char *text, size_t n);
  // A line longer than kBigLine, or one whose ring is full: merged at once, after every line
  // whose Write returned before; false once the log is closed.
  bool WriteMerged(const char *text, size_t n);
  // Allocates a ring into slot (a thread number's or a shared one; null when memory is short).
  Ring *NewRing(std::atomic<Ring *> &slot);
  // How far a merge goes: what it can move without waiting for a line being written (nothing,
  // when a ring's stamp is being read); every line whose Write returned before the merge
  // began; or every line, once no Write can take one any more (Close, the destructor).
  enum class Reach { kNoWait, kBegun, kAll };
  // Merges when no other merge is under way; whether it did.
  bool TryMerge();
  // Moves the rings' lines into the buffer in the order of their stamps, as far as reach;
  // false when a merge that may not wait gave up.
  bool MergeLocked(Reach reach) KLV_REQUIRES(m_mergeCs);
  // Puts one line into the buffer, appending the buffer first when the line would overflow it,
  // and a line longer than the buffer straight after it.
  void EmitLocked(const char *text, size_t n) KLV_REQUIRES(m_mergeCs);
  // Appends the buffer to the target file and empties it, whether or not the append worked.
  void AppendBufferLocked() KLV_REQUIRES(m_mergeCs);
  // Appends n bytes to the target file and counts them as lost when that fails.
  void AppendLocked(const char *bytes, size_t n) KLV_REQUIRES(m_mergeCs);
  bool AppendToFile(const char *bytes, size_t n) KLV_REQUIRES(m_mergeCs);
  // Every ring that exists: the numbered ones and the shared ones (at most kMaxRings).
  int RingsLocked(Ring **rings) const KLV_REQUIRES(m_mergeCs);

  // Guards the buffer, the targets and the merges (which append to the file under it).
  CCriticalSection m_mergeCs;
  const std::unique_ptr<char[]> m_buffer;  // its bytes guarded by m_mergeCs
  size_t m_size KLV_GUARDED_BY(m_mergeCs) = 0;
  std::string m_dir KLV_GUARDED_BY(m_mergeCs);
  bool m_hasDir KLV_GUARDED_BY(m_mergeCs) = false;
  std::string m_path KLV_GUARDED_BY(m_mergeCs);
  bool m_hasPath KLV_GUARDED_BY(m_mergeCs) = false;
  bool m_failing KLV_GUARDED_BY(m_mergeCs) = false;
  // The file the last batch went to, kept open for the next (created with mode 0640).
  CAppendFile m_file KLV_GUARDED_BY(m_mergeCs){0640};
  std::atomic<uint64_t> m_lostBytes{0};
  // Set once by Close; read by every Write while its ring is marked busy.
  alignas(kThreadApart) std::atomic<bool> m_closed{false};
  // Whether a merge is under way: writers test it before they try m_mergeCs.
  alignas(kThreadApart) std::atomic<bool> m_merging{false};
  // Per thread number: its ring, or null before its first line (set by the holder).
  alignas(kThreadApart) std::atomic<Ring *> m_rings[kThreadNumbers] = {};
  // The rings of threads without a number: each one's holder is whoever holds its lock
  // (the ring is allocated by its first holder).
  static constexpr int kSharedRings = 8;
  static constexpr int kMaxRings = kThreadNumbers + kSharedRings;
  struct alignas(kThreadApart) Shared {
    CSpinLock lock;
    std::atomic<Ring *> ring{nullptr};
  };
  Shared m_shared[kSharedRings];
};

extern CStopLog g_RequestLog;
extern CStopLog g_ActionLog;
extern CStopLog g_SSLLog;

// Starts the request-log flusher (g_RequestLog.Flush every 300 s) with the daemon's
// thread attributes; false when the thread cannot be created.
bool StartStopLog();
