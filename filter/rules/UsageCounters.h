// Usage counters: per user, the requests made and the seconds of browsing they amount
// to in the current daily period, read by the hour quota of the access rules.
//
// CListCuenta keeps CUENTADATA records sorted by key in one growing block, found by
// binary search over the records themselves; it owns the records and guards them with
// its own lock. CService (one instance, g_Service) holds two sets of such blocks of
// records, the active one and a spare, searched the same way. Every request of every
// worker writes a counter, so each set is split into kShards blocks by a hash of the key
// (one key always lands in the same block), and a count takes no lock that other users'
// counts take: it holds the read side of m_lists, which guards which set is active and
// each block's structure (which records it holds, where), finds the key's record and
// writes its counters under the record's own spin lock, which lies in the counters' line
// it writes anyway. Only a key not found yet (once per user and set) and the swap take
// the write side, which waits for every count under way: the swap makes the spare set
// active under it, so a count lands either in the set then written to service.log or in
// the new active one, never in both and never lost.
// m_swapCs serialises the swap and the saving, and guards the spare set. Lock order:
// m_swapCs, then m_lists, then a record's spin lock; m_fileCs is taken with none of
// them held. Nothing here takes any other lock, so callers holding the rule set's
// lock may call in.
//
// Time is read through KlvNow (foundation/Clock.h). A period restarts at the first
// request after the first 12:30:00 local time that follows the period's start.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <string>
#include <vector>

#include "foundation/sync/CacheLines.h"
#include "foundation/sync/CriticalSection.h"
#include "foundation/sync/ReadMostlyLock.h"

// On two cache lines of its own: the key's line, which every look-up in its list reads,
// apart from the counters' line, which every request of its user writes. Aligned to
// kThreadApart, so that no other record's lines and no other data share its pair of lines.
struct alignas(kThreadApart) CUENTADATA {
  char key[64];               // at most 63 characters
  int32_t peticiones;         // requests recorded
  int32_t bloqueos;           // blocks recorded
  time_t inicio;              // start of the current period
  int32_t segundos;           // browsing seconds in the current period
  time_t ultimaPeticion;      // last request
  time_t ultimoBloqueo;       // last block
  int32_t peticionesSegundo;  // requests within the same second
  int32_t bloqueosSegundo;    // blocks within the same second
  // 1 while a count of CService writes the counters (a spin lock of the record, taken
  // only under the read side of the service's m_lists); 0 whenever records are copied
  // or moved, which happens under the write side or in lists the service does not count.
  uint32_t counting;
};
static_assert(sizeof(CUENTADATA) == kThreadApart, "a record fills its pair of lines");

class CListCuenta {
 public:
  // A key as the records keep it (its first 63 bytes), copied into zeroed 8-byte words so
  // that it is hashed and compared a word at a time; made once per count.
  struct Key {
    explicit Key(const char *key);
    alignas(8) char text[64];
    int len;        // bytes kept, text[len] the first NUL
    uint64_t last;  // mask of the word holding text[len]: its bytes up to that one
  };

  CListCuenta() = default;
  ~CListCuenta() = default;
  CListCuenta(const CListCuenta &) = delete;
  CListCuenta &operator=(const CListCuenta &) = delete;

  // Records one request for key (a is not used). Under the list's lock. PeticionLocked
  // returns the key's seconds of use after the count (what getCuentaData then reads).
  void peticion(const char *a, const char *key);
  long PeticionLocked(const char *key) KLV_REQUIRES(m_cs);
  long PeticionLocked(const Key &key) KLV_REQUIRES(m_cs);
  // Records one block for the key a#b (each part cut to 32 characters).
  void bloqueo(const char *a, const char *b);
  void BloqueoLocked(const char *a, const char *b) KLV_REQUIRES(m_cs);
  // The operations below expect the caller to hold the list's lock (Lock()).
  // Position (in key order) of the record with exactly that key, -1 when none.
  int in_list(const char *key) KLV_REQUIRES(m_cs);
  // Position at which key would be inserted, after any equal keys.
  int in_listn(const char *key) KLV_REQUIRES(m_cs);
  // Points out at the record of key inside the list (valid until the list next grows);
  // false when there is none.
  bool getCuentaData(const char *key, CUENTADATA **out) KLV_REQUIRES(m_cs);
  // The same: the record of key, null when there is none.
  CUENTADATA *FindLocked(const Key &key) KLV_REQUIRES(m_cs);
  int getTotalPeticion() KLV_REQUIRES(m_cs);
  int getTotalBloqueos() KLV_REQUIRES(m_cs);
  // Appends the list to "<logDir>/service.log", one line per user; opens the file into
  // *file when it is not open yet and leaves it open. 0 when empty or not writable.
  int SaveFile(int interval, FILE **file, const char *logDir) KLV_REQUIRES(m_cs);
  int FinSaveFile(FILE **file);
  void libera() KLV_REQUIRES(m_cs);
  void pon_mem() KLV_REQUIRES(m_cs);
  // Makes room for a record at the sorted place of key and returns that position; the
  // record is zeroed but for its key.
  int Inserta(const char *key) KLV_REQUIRES(m_cs);
  // Finds or inserts the record of key, writes the first 32 characters of key into
  // record and copies record into the list. Under the list's lock.
  void New(const char *key, CUENTADATA &record);
  // Re-sorts the records by key (stable); with unique set only the first of equal keys
  // survives.
  void sort(int unique) KLV_REQUIRES(m_cs);
  // Replaces the list by recs (keys already bounded, none repeated) and sorts it.
  void AdoptLocked(std::vector<CUENTADATA> recs) KLV_REQUIRES(m_cs);

  int GetCount() KLV_REQUIRES(m_cs) { return static_cast<int>(m_recs.size()); }
  CCriticalSection &Lock() KLV_RETURN_CAPABILITY(m_cs) { return m_cs; }

 private:
  CUENTADATA &AtLocked(int position) KLV_REQUIRES(m_cs) { return m_recs[position]; }
  // in_list, in_listn and Inserta for a key as the records keep it.
  int InListLocked(const Key &key) KLV_REQUIRES(m_cs);
  int InListNLocked(const Key &key) KLV_REQUIRES(m_cs);
  int InsertLocked(const Key &key) KLV_REQUIRES(m_cs);

  CCriticalSection m_cs;
  // The records in key order, so that a look-up reads records only (an array of positions
  // beside them was a small heap block sharing lines with data other threads write, read
  // by every count); an insertion, once per user, moves the records after it.
  std::vector<CUENTADATA> m_recs KLV_GUARDED_BY(m_cs);
};

class CService {
 public:
  CService() = default;
  ~CService();
  CService(const CService &) = delete;
  CService &operator=(const CService &) = delete;

  // Records one request for key in the active list (a is not used). When seconds is not
  // null it receives the key's seconds of use after this count, as getPeticion would read
  // them right after it.
  void Write(const char *a, const char *key, long *seconds = nullptr);
  // A request's count announced ahead of the work before it: ExpectWrite, then Write.
  class Expected {
   public:
    explicit Expected(const char *key) : m_key(key), m_block(BlockOf(m_key)) {}

   private:
    friend class CService;
    CListCuenta::Key m_key;
    int m_block;  // the key's block
    // Where ExpectWrite found the key's record in its block (a hint only: a swap or an
    // insertion may have moved it since, which its key then tells); -1 before or when none.
    int m_at = -1;
  };
  // A hint that the calling thread is about to Write the key: the line of the key's
  // counters, which the core that counted the key last holds, is asked for now, to have
  // come by the time of the count (nothing else changes; a key without a record is left
  // alone).
  void ExpectWrite(Expected &expected);
  // Write(a, key, seconds) for the key of expected, which finds its record at once when
  // it is still where ExpectWrite found it.
  void Write(const Expected &expected, long *seconds);
  // Seconds used in the current period by key; 0 when it has no record.
  void getPeticion(const char *key, long *seconds);
  // Sums of the same-second request and block counters of the active list;
  // getTotalBloqueos also prints "bloqueso: %ld\n" to standard output.
  int getTotalPeticion();
  int getTotalBloqueos();
  void WriteBlock(const char *a, const char *b);
  // Swaps the lists (the spare emptied first) and writes the former active one to
  // service.log. Nothing in the daemon calls it.
  int Flush();
  int SaveToDisk();
  // Folder of service.log; the daemon sets it from its configuration.
  void SetLogDir(const char *dir);

  static constexpr int kShards = 256;

 private:
  // One block of records in key order (see CListCuenta). The blocks' headers lie packed,
  // a few to a line: every count reads one, so the fewer lines they take, the likelier
  // the one it needs is still in this core's cache after the decision's other reads. An
  // insertion, which writes its block's header and moves its neighbours' line, comes
  // once per user and set.
  struct Shard {
    std::vector<CUENTADATA> recs;
  };
  // The block of a set that holds key.
  static int BlockOf(const CListCuenta::Key &key);
  // The set's block that holds key.
  static std::vector<CUENTADATA> &RecordsOf(Shard *set, const CListCuenta::Key &key) {
    return set[BlockOf(key)].recs;
  }
  // One count of key: counted(record, now) under the read side and the record's spin lock
  // when the active set holds key, else inserted(block, key) under the write side (which
  // looks again: another thread may have inserted it meanwhile). Returns what they return.
  // A hint, when not null, names the key's record as ExpectWrite found it; it is used
  // when the active set's record there still has the key.
  template <class Counted, class Inserted>
  auto CountKey(const CListCuenta::Key &key, Counted counted, Inserted inserted,
                const Expected *hint = nullptr);
  // The sum of one counter over the active set's records, each read under its spin lock.
  int SumActive(int32_t CUENTADATA::*counter);

  CCriticalSection m_swapCs;
  // Read side: a count or a read of one key, a sum. Write side: a key's insertion, the swap.
  CReadMostlyLock m_lists;
  // Read by every count; swapped by Flush under m_swapCs and the write side of m_lists.
  Shard *m_active KLV_GUARDED_BY(m_lists) = m_A;
  Shard *m_spare KLV_GUARDED_BY(m_swapCs) = m_B;
  Shard m_A[kShards], m_B[kShards];
  CCriticalSection m_fileCs;
  FILE *m_file KLV_GUARDED_BY(m_fileCs) = nullptr;  // service.log, kept open
  std::string m_logDir KLV_GUARDED_BY(m_fileCs) = ".";
};

extern CService g_Service;
