// CStopLog is a log file buffered in memory: lines are collected in a 65,536-byte buffer
// and appended to the file when the next line would not fit and on Flush. The target is
// a fixed file (SetPath) or, without one, the daily file "request%04d%02d%02d.log" of a
// directory (SetDir), named after the local date of the moment it is written to. Files
// are created with mode 0640: request logs hold user names and client addresses.
//
// The daemon's three logs are the globals below: g_RequestLog (one line per logged
// request; flushed every 300 s by the thread StartStopLog starts and by pages, and closed
// by Exit: its last flush, after which no line is taken), g_ActionLog (actions.log) and
// g_SSLLog (sslmessages.log).
//
// Thread-safety: every decision writes a line. A line takes its place in the buffer with
// one atomic step on m_place (the bytes buffered, and a bit that holds the places) and
// its bytes are copied after it, counted in m_copied (a part per thread number, whose one writer
// adds with a plain store, and a part shared by threads without a number); the lines keep the
// order in which their places were taken, the order of the Write calls. A thread with a number
// copies its line into a staging area of its own instead (one per number and buffer generation,
// allocated on its first line), unless the line follows its own last one in the buffer or does
// not fit the area: stores to lines its own core holds do not wait for other cores (the buffer's
// lines were last written or read elsewhere), and ExpectWrite asks for the next ones early.
// Whoever takes a buffer (or copies it) scatters that generation's staged lines into it at their
// places, outside m_cs but for a copy; the next exchange but one waits for that scatter, as the
// generation after it reuses the areas. m_cs (a spin lock) guards
// the buffer's exchange and the targets: whoever exchanges, reads or closes the buffer, or has a
// line that does not fit, holds the places first (later lines then wait for m_cs), waits until
// every place taken is filled, and lets the places go with the new size. It is never held while a
// file is written: a writer whose line does not fit takes the buffered text with it and appends it
// after m_cs is released. m_fileCs orders those appends: each batch gets a ticket under m_cs and is
// appended in ticket order, so the file holds the lines in the order Write was called. Lock order:
// m_cs, never held while waiting for m_fileCs. Nothing else is called under either lock.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/sync/CacheLines.h"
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
  // byte would exceed the buffer, the buffered text is appended to the file first. A text
  // longer than the buffer can hold goes to the file straight after the buffered text.
  // False, with the text dropped, once the log is closed; true otherwise.
  bool Write(const char *text);
  // The same for the n characters of text (text[n] is its NUL).
  bool Write(const char *text, size_t n);
  // A hint that the calling thread is about to Write: the line of the place counter is
  // asked for now, to be owned by the time the line is ready (nothing else changes).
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
  struct Batch {
    std::unique_ptr<char[]> buffer;  // a taken buffer of kBufferSize bytes, or null
    std::string text;                // or the bytes themselves
    size_t size = 0;
    std::string dir;
    std::string path;
    uint64_t ticket = 0;
    uint64_t generation = 0;  // the buffer generation whose staged lines belong in it
    bool staged = false;      // whether they are still to be scattered into it
    const char *Bytes() const { return buffer ? buffer.get() : text.data(); }
  };
  // The lines a thread number staged in one buffer generation: each as its place (two bytes),
  // its length (two bytes) and its bytes. Only the number's holder writes it; the thread that
  // scatters the generation reads it after the copies are counted.
  static constexpr size_t kStageSize = kBufferSize + kBufferSize / 4;
  static constexpr int kEndBits = 17;  // a place or an end, at most kBufferSize
  // What ExpectWrite asks for past the staged bytes: a request-log line is a few hundred bytes.
  static constexpr size_t kExpectedBytes = 5 * 64;
  struct alignas(kThreadApart) StageArea {
    uint64_t generation = ~uint64_t{0};
    size_t used = 0;
    char bytes[kStageSize + kExpectedBytes];
  };
  struct Stage {
    // Where the holder's next line goes while the generation of its last one lasts.
    alignas(kThreadApart) char *next = nullptr;
    // The generation (shifted by kEndBits) and the end of the holder's last line in the buffer.
    uint64_t end = ~uint64_t{0};
    StageArea area[2];  // by the generation's parity
  };
  // Moves the buffered bytes into batch (with the targets and a ticket) and empties the
  // buffer.
  void TakeLocked(Batch &batch) KLV_REQUIRES(m_cs);
  // Holds the places (no line takes one without m_cs) and reads their size into m_size.
  void HoldPlacesLocked() KLV_REQUIRES(m_cs);
  // Lets the places go with m_size bytes buffered (after Close they stay held, at that size).
  void ReleasePlacesLocked() KLV_REQUIRES(m_cs);
  // Counts n bytes copied into their place, on the part of the thread number (-1: none).
  void CountCopy(int number, size_t n);
  // The bytes copied into the buffer so far.
  size_t CopiedLocked() const KLV_REQUIRES(m_cs);
  // Waits until the writers that took a place in the buffer have copied their lines.
  void AwaitCopiesLocked() KLV_REQUIRES(m_cs);
  // Copies the line of the place at (of generation) into the calling thread's staging area;
  // false, for the line to be copied to the buffer, when it follows the thread's last line
  // there (that thread alone, or a run of its lines: the core holds the buffer's lines it
  // lands in), when the thread has no area or it is full.
  bool StageLine(int number, uint64_t generation, uint64_t at, const char *text, size_t n);
  // Allocates the staging areas of a thread number (null when memory is short).
  Stage *NewStage(int number);
  // Copies the lines staged in generation into to, at their places.
  void ScatterStaged(uint64_t generation, char *to) const;
  // Scatters a taken batch's staged lines into it and lets that generation's areas go.
  void FinishBatch(Batch &batch);
  // Scatters a batch's staged lines into it (FinishBatch) and appends it to its file once
  // every earlier ticket has been written, then keeps its buffer as the spare.
  void Append(Batch &batch);
  bool AppendToFile(const Batch &batch);

  static constexpr uint64_t kHeld = uint64_t{1} << 32;
  // One part per thread number, and one that threads without a number share.
  static constexpr int kCopyParts = kThreadNumbers + 1;
  struct alignas(kThreadApart) CopyPart {
    std::atomic<size_t> bytes{0};
  };

  CSpinLock m_cs;
  std::unique_ptr<char[]> m_buffer KLV_GUARDED_BY(m_cs);
  // The bytes buffered, read from m_place while the places are held.
  int m_size KLV_GUARDED_BY(m_cs) = 0;
  // An empty buffer for the next exchange (null while a taken one is being appended).
  std::unique_ptr<char[]> m_spare KLV_GUARDED_BY(m_cs);
  std::string m_dir KLV_GUARDED_BY(m_cs);
  bool m_hasDir KLV_GUARDED_BY(m_cs) = false;
  std::string m_path KLV_GUARDED_BY(m_cs);
  bool m_hasPath KLV_GUARDED_BY(m_cs) = false;
  uint64_t m_nextTicket KLV_GUARDED_BY(m_cs) = 0;
  bool m_closed KLV_GUARDED_BY(m_cs) = false;
  // Per parity: a taken generation's staged lines are being scattered (set under m_cs, cleared
  // by the scattering thread).
  std::atomic<bool> m_scattering[2] = {};
  // Per thread number: its staging areas, or null before its first line (set by the holder).
  alignas(kThreadApart) std::atomic<Stage *> m_stages[kThreadNumbers] = {};

  std::mutex m_fileCs;
  std::condition_variable m_turn;
  uint64_t m_served = 0;   // guarded by m_fileCs: the next ticket to be appended
  bool m_failing = false;  // guarded by m_fileCs
  std::atomic<uint64_t> m_lostBytes{0};
  // kThreadApart bytes apart from m_cs: the bytes whose places are taken (and kHeld) and
  // the buffer they are in (m_buffer, set under m_cs before the places are let go).
  alignas(kThreadApart) std::atomic<uint64_t> m_place{0};
  std::atomic<char *> m_current{nullptr};
  // The buffer's generation (one more at each exchange; set with m_current).
  std::atomic<uint64_t> m_generation{0};
  // The bytes copied in so far (their sum is the places' size when no copy is under way),
  // counted by each thread on a part of its own, kThreadApart bytes apart.
  CopyPart m_copied[kCopyParts];
};

extern CStopLog g_RequestLog;
extern CStopLog g_ActionLog;
extern CStopLog g_SSLLog;

// Starts the request-log flusher (g_RequestLog.Flush every 300 s) with the daemon's
// thread attributes; false when the thread cannot be created.
bool StartStopLog();
