// CCacheUserGroups remembers the groups of each user for a time-to-live: a map from user
// name (without regard to case) to the time the entry counts from and the ids of its
// groups, and a table of group names and their ids (CMapStrToLong), so each name is
// held once. The cache survives restarts in etc/mapping_groups.dat:
//
//   GROUPS+            first line
//   sales+1            one line per group, "name+id", ids 1, 2, 3... in file order
//   USERS+
//   jdoe+1718000000+1+2   one line per user: "name+time" and "+id" per group
//
// A group line is read by its last '+', so a group name may hold '+'. Users whose names
// the file cannot carry ('+', TAB, CR, LF) are left out when storing, so the file always
// loads again. Times and ids are unsigned 32-bit numbers on every build.
//
// Lists handed out hold new[] texts that the caller deletes. Thread-safe: every
// operation but GetTTL holds m_cs for its whole duration and calls nothing outside the
// cache meanwhile. Store holds m_storeCs from its snapshot to the file's rename (m_cs only
// for the snapshot, so that look-ups never wait on the disk): stores reach the file in
// the order of their snapshots, and a Clear's store is never overwritten by an older one.
#pragma once

#include <stdint.h>
#include <strings.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/containers/ListStr.h"
#include "foundation/containers/MapLongToPtr.h"
#include "foundation/sync/CriticalSection.h"

class CPtrList;

// Group names and their ids: a sorted ListStr of name records carrying the id, and a
// derived index from id to name, rebuilt when marked stale. Ids are given in order of
// first appearance, 1, 2, 3..., and never reused until Clear. No lock: used under the
// cache's lock.
class CMapStrToLong {
 public:
  CMapStrToLong() = default;
  CMapStrToLong(const CMapStrToLong &) = delete;
  CMapStrToLong &operator=(const CMapStrToLong &) = delete;

  // The name's id; a new name gets the next id. Names are cut at 255 characters.
  uint32_t Check(const char *name);
  void Add(const char *name, uint32_t id);
  // Copies the name of id into buffer (256 bytes); false for an unknown id, 0 included.
  bool GetString(uint32_t id, char *buffer);
  int GetSize() const { return m_names.GetSize(); }
  // The name and id of the row-th record in name order.
  bool GetAt(int row, char *buffer, uint32_t &id);
  void RebuildMap();
  void Clear();

 private:
  ListStr m_names;
  CMapLongToPtr m_ids;  // id -> index of the record in m_names (as a pointer-sized number)
  bool m_bIndexed = true;
};

class CCacheUserGroups {
 public:
  static constexpr uint32_t kDefaultTTL = 86400;

  CCacheUserGroups() = default;
  virtual ~CCacheUserGroups() = default;
  CCacheUserGroups(const CCacheUserGroups &) = delete;
  CCacheUserGroups &operator=(const CCacheUserGroups &) = delete;

  // Replaces the contents with the file's. False with the contents unchanged for a null
  // path or a file that cannot be opened; false with the cache empty for a malformed file.
  bool Load(const char *path);
  // Rewrites the file crash-safely; false (old file kept) when it cannot be written.
  bool Store(const char *path);
  // Empties list, then, for a fresh entry (or any entry when ignoreTTL), appends the
  // names of its groups and returns true. True with nothing for a null or empty user.
  bool GetUserGroups(const char *user, CPtrList &list, bool ignoreTTL);
  // Stores the names of list as user's groups with the time now - age. With clearCount
  // (taken from ClearCount before the groups were looked up): false, with nothing stored,
  // when Clear ran since.
  bool AddUserGroups(const char *user, CPtrList &list, unsigned long age,
                     std::optional<uint64_t> clearCount = std::nullopt);
  // How many times Clear has run.
  uint64_t ClearCount();
  // Sets the entry's time; false when the user has no entry.
  bool SetUserTime(const char *user, uint32_t time);
  void SetTTL(unsigned long seconds) { m_ttl = static_cast<uint32_t>(seconds); }
  unsigned long GetTTL() const { return m_ttl; }
  void Clear();
  // Nothing in the system calls it; returns 0.
  static int GetUserGroups(const char *, const char *, int) { return 0; }

 private:
  struct ltstr {
    bool operator()(const std::string &a, const std::string &b) const {
      return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
  };
  struct Entry {
    uint32_t time = 0;
    std::vector<uint32_t> ids;
  };
  typedef std::map<std::string, Entry, ltstr> Map;

  bool Fresh(const Entry &entry) const;

  CCriticalSection m_storeCs;  // taken before m_cs
  CCriticalSection m_cs;
  Map m_users KLV_GUARDED_BY(m_cs);
  CMapStrToLong m_groups KLV_GUARDED_BY(m_cs);
  uint64_t m_clearCount KLV_GUARDED_BY(m_cs) = 0;
  std::atomic<uint32_t> m_ttl{kDefaultTTL};
};
