// CCacheStrStr maps text keys to text values, stamps each entry with a time and
// ignores entries older than its time-to-live. Keys are compared without regard to
// case (keys differing only in case are one entry). The entries survive restarts in a
// cache file of lines "key TAB value TAB time LF" (time in decimal seconds since the
// epoch), written in key order.
//
// Keys and values must not hold TAB, CR or LF (they would break or forge lines of the
// cache file); AddKeyVal refuses them. Time comes from KlvNow (foundation/Clock.h);
// stamps are unsigned 32-bit seconds on every build.
//
// Ownership: the cache owns its entries; every text it hands out is a copy. The
// iteration returns a new key (delete[]) and a new stStr (delete, which frees its
// value too); GetFirst/GetNext free the pair passed back in, so a loop run to its end
// leaves nothing to free.
// Thread-safe: every operation but GetTTL holds m_cs for its whole duration. An
// iteration holds it only inside each call; a caller iterating while other threads
// remove entries guards the whole loop itself.
// CCacheUserAlias derives from this class.
#pragma once

#include <stdint.h>
#include <strings.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>

#include "foundation/sync/CriticalSection.h"

class ListStr;

// One entry as handed out by the iteration.
struct stStr {
  uint32_t time = 0;      // seconds since the epoch
  char *value = nullptr;  // array new; freed by the destructor
  stStr() = default;
  ~stStr() { delete[] value; }
  stStr(const stStr &) = delete;
  stStr &operator=(const stStr &) = delete;
};

class CCacheStrStr {
  struct ltstr {
    bool operator()(const std::string &a, const std::string &b) const {
      return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
  };
  struct Entry {
    uint32_t time;
    std::string value;
  };
  typedef std::map<std::string, Entry, ltstr> Map;

 public:
  typedef Map::iterator iterator;

  CCacheStrStr() = default;
  virtual ~CCacheStrStr() = default;
  CCacheStrStr(const CCacheStrStr &) = delete;
  CCacheStrStr &operator=(const CCacheStrStr &) = delete;

  // Replaces the contents with the file's entries. False, with the cache unchanged, for
  // a null path or a file that cannot be opened; false, with the cache empty, for a
  // line without two tabs or a read error.
  bool Load(const char *path);
  // Writes every entry, expired ones too, crash-safely (temporary file, then rename).
  // False for a null path or when the file cannot be written; the old file then stays.
  bool Store(const char *path);
  // 0 when the key is null, empty, absent or expired; else the value's length + 1, and
  // the value copied into out (cut to size - 1, NUL-terminated) when out is given and
  // size is above 0.
  int GetKeyVal(const char *key, char *out, int size);
  // Stores value under key with the stamp now - age (0 when age exceeds now). False for
  // a null key or value, or one holding TAB, CR or LF. With clearCount (taken from
  // ClearCount before the value was looked up): false, with nothing stored, when Clear
  // ran since.
  bool AddKeyVal(const char *key, const char *value, unsigned long age,
                 std::optional<uint64_t> clearCount = std::nullopt);
  // How many times Clear has run.
  uint64_t ClearCount();
  // 0: entries never expire; 1..3,599 become 3,600 (KeptTTL).
  void SetTTL(unsigned long seconds);
  // The time-to-live SetTTL keeps for seconds.
  static uint32_t KeptTTL(unsigned long seconds);
  unsigned long GetTTL() const { return m_ttl; }
  void Clear();
  // False when the key is null or absent.
  bool SetKeyTime(const char *key, unsigned long time);
  // Iteration over every entry, expired ones included (see the ownership note above).
  void GetFirst(iterator &position, char *&key, stStr *&entry);
  void GetNext(iterator &position, char *&key, stStr *&entry);
  // Removes every entry whose value begins with the first n characters of value.
  void ClearByValue(const char *value, int n);
  // Adds to list the key of every alive entry whose value begins with the first n
  // characters of value.
  void GetListByValue(const char *value, int n, ListStr &list);

 private:
  bool Alive(const Entry &entry, uint64_t now) const;
  void HandLocked(iterator position, char *&key, stStr *&entry) KLV_REQUIRES(m_cs);

  CCriticalSection m_cs;
  Map m_entries KLV_GUARDED_BY(m_cs);
  uint64_t m_clearCount KLV_GUARDED_BY(m_cs) = 0;
  std::atomic<uint32_t> m_ttl{604800};  // read by GetTTL without the lock
};
