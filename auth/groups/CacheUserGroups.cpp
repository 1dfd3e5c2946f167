/*
 * Keeps each user's group ids and a time stamp under one lock, and saves or restores them in a
 * plain-text file. CMapStrToLong turns group names into small ids: AddUserGroups stores names
 * through Check, and GetUserGroups turns ids back into names through GetString. Fresh compares an
 * entry's stamp with the time-to-live. Load accepts group lines only with ids 1, 2, 3... in order,
 * since Check hands out exactly those, and Store writes them that way. Clear bumps a counter that
 * AddUserGroups compares, to refuse answers looked up before it.
 */
#include "auth/groups/CacheUserGroups.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "foundation/containers/PtrList.h"
#include "foundation/files/AtomicFile.h"
#include "foundation/system/Clock.h"

namespace {

struct FileCloser {
  void operator()(FILE *f) const { fclose(f); }
};

int64_t Now() {
  return static_cast<int64_t>(KlvNow());
}

// Clamps to the 32-bit range of Entry::time: an age larger than now gives 0, an entry stale at
// once for any time-to-live shorter than now.
uint32_t Stamp(int64_t value) {
  if (value < 0) return 0;
  if (value > static_cast<int64_t>(UINT32_MAX)) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}

// A decimal number of the file; false for an empty text or one holding a non-digit.
bool ReadNumber(const std::string &text, uint64_t &value) {
  if (text.empty() || text.size() > 20) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

uint32_t Clamp32(uint64_t value) {
  return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

bool StartsWith(const std::string &line, const char *prefix) {
  return line.compare(0, strlen(prefix), prefix) == 0;
}

// The texts are new[] arrays, as GetUserGroups makes them, so delete[] frees them.
void EmptyNames(CPtrList &list) {
  while (!list.IsEmpty()) delete[] static_cast<char *>(list.RemoveHead());
}

}  // namespace

uint32_t CMapStrToLong::Check(const char *name) {
  const char *fields[1] = {name ? name : ""};
  int row = m_names.in_list(1, fields);
  uint32_t id = 0;
  if (row >= 0 && m_names.GetValueAt(row, id)) return id;
  // A new name takes the count of names plus one, so ids run 1, 2, 3... in order of first
  // appearance; Load depends on this.
  id = static_cast<uint32_t>(m_names.GetSize()) + 1;
  Add(fields[0], id);
  return id;
}

void CMapStrToLong::Add(const char *name, uint32_t id) {
  m_names.AddWithValue(name ? name : "", id);
  // Rows follow name order, so a new name can shift other rows; the id index is marked stale and
  // rebuilt on the next GetString.
  m_bIndexed = false;
}

void CMapStrToLong::RebuildMap() {
  m_ids.Clear();
  for (int row = 0; row < m_names.GetSize(); ++row) {
    uint32_t id = 0;
    if (m_names.GetValueAt(row, id))
      m_ids.Add(id, reinterpret_cast<void *>(static_cast<uintptr_t>(row)));
  }
  m_bIndexed = true;
}

bool CMapStrToLong::GetString(uint32_t id, char *buffer) {
  // Id 0 is never given out; Load uses it for ids that name no group.
  if (id == 0) return false;
  if (!m_bIndexed) RebuildMap();
  void *value = nullptr;
  if (!m_ids.Check(id, value)) return false;
  return m_names.GetAt(static_cast<int>(reinterpret_cast<uintptr_t>(value)), buffer, 256);
}

bool CMapStrToLong::GetAt(int row, char *buffer, uint32_t &id) {
  return m_names.GetValueAt(row, id) && m_names.GetAt(row, buffer, 256);
}

void CMapStrToLong::Clear() {
  m_names.libera();
  m_ids.Clear();
  m_bIndexed = true;
}

bool CCacheUserGroups::Fresh(const Entry &entry) const {
  // Example: ttl 86,400 and now 1,000,000 make an entry stamped 913,600 fresh and one stamped
  // 913,599 stale.
  return static_cast<int64_t>(entry.time) >= Now() - static_cast<int64_t>(m_ttl.load());
}

bool CCacheUserGroups::GetUserGroups(const char *user, CPtrList &list, bool ignoreTTL) {
  EmptyNames(list);
  // The list is emptied before this test, so a null user gets an empty list; true tells the caller
  // there is nothing to look up.
  if (!user || !*user) return true;
  CScopedLock lock(m_cs);
  auto found = m_users.find(user);
  if (found == m_users.end() || (!ignoreTTL && !Fresh(found->second))) return false;
  char name[256];
  for (uint32_t id : found->second.ids) {
    // Ids of 0 have no name and are skipped.
    if (!m_groups.GetString(id, name)) continue;
    size_t n = strlen(name);
    char *copy = new char[n + 1];
    memcpy(copy, name, n + 1);
    list.AddTail(copy);
  }
  return true;
}

bool CCacheUserGroups::AddUserGroups(const char *user, CPtrList &list, unsigned long age,
                                     std::optional<uint64_t> clearCount) {
  if (!user) return false;
  CScopedLock lock(m_cs);
  // Groups looked up before the Clear would bring back what it removed.
  if (clearCount && *clearCount != m_clearCount) return false;
  Entry &entry = m_users[user];
  // The new list replaces the old one; unknown names get new ids from Check.
  entry.ids.clear();
  for (stPtrListNode *pos = list.GetHeadPosition(); pos;) {
    const char *name = static_cast<const char *>(list.GetNext(pos));
    entry.ids.push_back(m_groups.Check(name));
  }
  // Example: now 1,000,000 and age 86,100 give 913,900, which with an 86,400 s time-to-live stays
  // fresh 300 s more.
  entry.time = Stamp(Now() - static_cast<int64_t>(age));
  return true;
}

uint64_t CCacheUserGroups::ClearCount() {
  CScopedLock lock(m_cs);
  return m_clearCount;
}

bool CCacheUserGroups::SetUserTime(const char *user, uint32_t time) {
  if (!user) return false;
  CScopedLock lock(m_cs);
  auto found = m_users.find(user);
  if (found == m_users.end()) return false;
  found->second.time = time;
  return true;
}

void CCacheUserGroups::Clear() {
  CScopedLock lock(m_cs);
  m_users.clear();
  m_groups.Clear();
  // AddUserGroups compares this count with the one its caller took, so answers looked up before
  // this Clear are dropped.
  ++m_clearCount;
}

bool CCacheUserGroups::Load(const char *path) {
  if (!path) return false;
  // Opened before the lock and the clearing, so a missing file leaves the cache as it was.
  std::unique_ptr<FILE, FileCloser> file(fopen(path, "r"));
  if (!file) return false;
  CScopedLock lock(m_cs);
  m_users.clear();
  m_groups.Clear();

  char *buffer = nullptr;
  size_t capacity = 0;
  ssize_t length;
  enum { kFirst, kGroups, kUsers } state = kFirst;
  bool ok = true;
  // Whole lines, however long: a user in very many groups is still one line.
  while (ok && (length = getline(&buffer, &capacity, file.get())) >= 0) {
    std::string line(buffer, static_cast<size_t>(length));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    switch (state) {
      case kFirst:
        ok = StartsWith(line, "GROUPS+");
        state = kGroups;
        break;
      case kGroups: {
        // The marker is the whole line: a group may be called "USERS" ("USERS+1").
        if (line == "USERS+") {
          state = kUsers;
          break;
        }
        // The id is numeric, so the name runs to the last '+'.
        size_t plus = line.rfind('+');
        uint64_t number = 0;
        if (plus == std::string::npos || !ReadNumber(line.substr(plus + 1), number)) {
          ok = false;
          break;
        }
        std::string name = line.substr(0, plus);
        // Check returns the next id for a new name, so ids must come as 1, 2, 3...; a repeated
        // line with the same id passes, while a gap or a repeated name with another id fails.
        if (m_groups.Check(name.c_str()) != number) {
          ok = false;
          break;
        }
        break;
      }
      case kUsers: {
        size_t plus = line.find('+');
        if (plus == std::string::npos || plus == 0) {
          ok = false;
          break;
        }
        std::string user = line.substr(0, plus);
        // Compared without regard to case, as ltstr orders the map; a second line for a user fails
        // the load.
        if (m_users.count(user)) {
          ok = false;
          break;
        }
        Entry entry;
        size_t at = plus + 1;
        size_t next = line.find('+', at);
        uint64_t number = 0;
        // Example: "jdoe+913900+1+2" gives time 913,900 and ids 1 and 2; "jdoe+913900" gives a
        // user with no groups.
        ReadNumber(line.substr(at, next == std::string::npos ? std::string::npos : next - at),
                   number);
        entry.time = Clamp32(number);
        while (next != std::string::npos) {
          at = next + 1;
          next = line.find('+', at);
          number = 0;
          ReadNumber(line.substr(at, next == std::string::npos ? std::string::npos : next - at),
                     number);
          // An id beyond the groups read names no group (a group line may repeat one).
          uint64_t groups = static_cast<uint64_t>(m_groups.GetSize());
          entry.ids.push_back(number > groups ? 0 : static_cast<uint32_t>(number));
        }
        m_users.emplace(user, std::move(entry));
        break;
      }
    }
  }
  // Ending before "USERS+" (an empty file included) or on a read error fails; a failed load leaves
  // the cache empty rather than half filled.
  if (ferror(file.get()) || state != kUsers) ok = false;
  free(buffer);
  if (!ok) {
    m_users.clear();
    m_groups.Clear();
  }
  return ok;
}

bool CCacheUserGroups::Store(const char *path) {
  if (!path) return false;
  // Held through the write: two stores share the temporary file, and an older snapshot
  // written last would bring back what a Clear and its store removed.
  CScopedLock store(m_storeCs);
  // Built in memory so that m_cs is released before the disk is touched.
  std::string content = "GROUPS+\n";
  {
    CScopedLock lock(m_cs);
    char name[256];
    uint32_t count = static_cast<uint32_t>(m_groups.GetSize());
    // Written by id from 1 upward, so Load's in-order check passes; an id without a name gets an
    // empty name to keep the numbering.
    for (uint32_t id = 1; id <= count; ++id) {
      if (!m_groups.GetString(id, name)) name[0] = '\0';
      // A line break inside a name would end its line early; the id must stay in place.
      for (char *c = name; *c; ++c)
        if (*c == '\r' || *c == '\n') *c = ' ';
      content += name;
      content += '+' + std::to_string(id) + '\n';
    }
    content += "USERS+";
    for (const auto &user : m_users) {
      // Such a name would split or end its line on load, so the user is left out.
      if (user.first.find_first_of("+\t\r\n") != std::string::npos) continue;
      content += '\n' + user.first + '+' + std::to_string(user.second.time);
      for (uint32_t id : user.second.ids)
        if (id != 0) content += '+' + std::to_string(id);
    }
    content += '\n';
  }
  return WriteFileAtomically(path, content.data(), content.size());
}
