/*
 * Implements the case-insensitive text cache over a std::map ordered by ltstr, with every public
 * operation except GetTTL holding m_cs. Alive checks each entry's 32-bit stamp plus the TTL
 * against KlvNow. Load parses the tab-separated file into a fresh map and swaps it in only when
 * every line parsed. Store writes through CAtomicFile. The clear counter lets AddKeyVal refuse a
 * value that was looked up before a Clear. The iteration copies each entry into new arrays under
 * the lock, so callers never hold references into the map.
 */
#include "foundation/containers/CacheStrStr.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/containers/ListStr.h"
#include "foundation/files/AtomicFile.h"
#include "foundation/files/CheckedFile.h"
#include "foundation/system/Clock.h"

namespace {

bool BreaksALine(const char *text) {
  return strpbrk(text, "\t\r\n") != nullptr;
}

// Negative times become 0 and times past UINT32_MAX saturate, so a stamp never wraps.
uint32_t ClampStamp(long long value) {
  if (value < 0) return 0;
  if (value > static_cast<long long>(UINT32_MAX)) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}

// A clock before the epoch reads as 0, keeping the unsigned arithmetic in Alive and AddKeyVal from
// wrapping.
uint64_t Now() {
  time_t now = KlvNow();
  return now < 0 ? 0 : static_cast<uint64_t>(now);
}

// Copies the text with its NUL into array-new storage, which the receiver frees with delete[].
char *Copy(const std::string &text) {
  char *copy = new char[text.size() + 1];
  memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

// The stamp is widened to 64 bits before the TTL is added, so the sum cannot wrap. Example: stamp
// 1,000 and TTL 3,600 stay alive while now < 4,600.
bool CCacheStrStr::Alive(const Entry &entry, uint64_t now) const {
  return m_ttl == 0 || now < static_cast<uint64_t>(entry.time) + m_ttl;
}

bool CCacheStrStr::Load(const char *path) {
  if (!path) return false;
  CCheckedFile file(path, "r");
  if (!file) return false;
  // The map is cleared before parsing, so a bad line or read error leaves the cache empty.
  CScopedLock lock(m_cs);
  m_entries.clear();
  Map loaded;
  char *line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  bool ok = true;
  // Whole lines: a value longer than any fixed buffer is still one entry.
  while ((length = getline(&line, &capacity, file.Get())) >= 0) {
    // Only the first two tabs split the line. The time field runs to the line end, where strtoll
    // stops at the LF and yields 0 when there are no digits.
    char *tab1 = static_cast<char *>(memchr(line, '\t', static_cast<size_t>(length)));
    char *tab2 = tab1 ? static_cast<char *>(
                            memchr(tab1 + 1, '\t', static_cast<size_t>(line + length - tab1 - 1)))
                      : nullptr;
    if (!tab2) {
      ok = false;
      break;
    }
    std::string key(line, static_cast<size_t>(tab1 - line));
    std::string value(tab1 + 1, static_cast<size_t>(tab2 - tab1 - 1));
    uint32_t stamp = ClampStamp(strtoll(tab2 + 1, nullptr, 10));
    // Keys that differ only in case collide here. The value and stamp of the later line replace
    // the earlier ones, but the earlier key spelling stays.
    auto found = loaded.find(key);
    if (found != loaded.end())
      found->second = Entry{stamp, value};  // the later line wins
    else
      loaded.emplace(key, Entry{stamp, value});
  }
  // getline returns -1 both at the end of the file and on error, so ferror tells the two apart.
  if (ferror(file.Get())) ok = false;
  free(line);
  if (!ok) return false;
  m_entries.swap(loaded);
  return true;
}

bool CCacheStrStr::Store(const char *path) {
  if (!path) return false;
  CScopedLock lock(m_cs);
  CAtomicFile out(path);
  if (!out.Stream()) return false;
  for (const auto &e : m_entries) {
    char stamp[16];
    // A 32-bit stamp takes at most 10 digits, so 16 bytes always hold it.
    snprintf(stamp, sizeof(stamp), "%u", static_cast<unsigned>(e.second.time));
    std::string line = e.first + '\t' + e.second.value + '\t' + stamp + '\n';
    if (!out.Write(line.data(), line.size())) return false;
  }
  return out.Commit();
}

int CCacheStrStr::GetKeyVal(const char *key, char *out, int size) {
  if (!key || !*key) return 0;
  CScopedLock lock(m_cs);
  auto found = m_entries.find(key);
  // An expired entry is not removed here; it only reads as absent.
  if (found == m_entries.end() || !Alive(found->second, Now())) return 0;
  const std::string &value = found->second.value;
  if (out && size > 0) {
    // Example: value "abcdef" with size 4 gives n = 3 and out "abc", and 7 is returned. A return
    // above size tells the caller the value was cut.
    size_t n = value.size() < static_cast<size_t>(size - 1) ? value.size() : size - 1;
    memcpy(out, value.data(), n);
    out[n] = '\0';
  }
  return static_cast<int>(value.size()) + 1;
}

bool CCacheStrStr::AddKeyVal(const char *key, const char *value, unsigned long age,
                             std::optional<uint64_t> clearCount) {
  if (!key || !value || BreaksALine(key) || BreaksALine(value)) return false;
  CScopedLock lock(m_cs);
  // A value looked up before the Clear would bring back what it removed.
  if (clearCount && *clearCount != m_clearCount) return false;
  uint64_t now = Now();
  // Example: now 10,000 and age 600 give stamp 9,400. operator[] creates the entry when it is
  // absent; otherwise it overwrites the entry and keeps the stored key spelling.
  uint32_t stamp = age >= now ? 0 : ClampStamp(static_cast<long long>(now - age));
  Entry &entry = m_entries[key];
  entry.time = stamp;
  entry.value = value;
  return true;
}

uint64_t CCacheStrStr::ClearCount() {
  CScopedLock lock(m_cs);
  return m_clearCount;
}

uint32_t CCacheStrStr::KeptTTL(unsigned long seconds) {
  // Example: 60 becomes 3,600, 0 stays 0 (no expiry), and values above UINT32_MAX saturate.
  if (seconds != 0 && seconds < 3600) seconds = 3600;
  return seconds > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(seconds);
}

void CCacheStrStr::SetTTL(unsigned long seconds) {
  CScopedLock lock(m_cs);
  m_ttl = KeptTTL(seconds);
}

void CCacheStrStr::Clear() {
  CScopedLock lock(m_cs);
  m_entries.clear();
  // Raising the count makes any AddKeyVal that carries an older count refuse to store.
  ++m_clearCount;
}

bool CCacheStrStr::SetKeyTime(const char *key, unsigned long time) {
  if (!key) return false;
  CScopedLock lock(m_cs);
  auto found = m_entries.find(key);
  if (found == m_entries.end()) return false;
  found->second.time = time > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(time);
  return true;
}

// Runs under m_cs. At end() it writes nothing, so the nulls the callers set remain.
void CCacheStrStr::HandLocked(iterator position, char *&key, stStr *&entry) {
  if (position == m_entries.end()) return;
  key = Copy(position->first);
  entry = new stStr;
  entry->time = position->second.time;
  entry->value = Copy(position->second.value);
}

void CCacheStrStr::GetFirst(iterator &position, char *&key, stStr *&entry) {
  // Deletes whatever pair is passed in, so the caller passes back exactly what the previous call
  // returned, or nulls on the first call.
  delete[] key;
  delete entry;
  key = nullptr;
  entry = nullptr;
  CScopedLock lock(m_cs);
  position = m_entries.begin();
  HandLocked(position, key, entry);
}

void CCacheStrStr::GetNext(iterator &position, char *&key, stStr *&entry) {
  delete[] key;
  delete entry;
  key = nullptr;
  entry = nullptr;
  CScopedLock lock(m_cs);
  // position must still refer to an entry of this map. A position already at end() is not
  // advanced.
  if (position == m_entries.end()) return;
  ++position;
  HandLocked(position, key, entry);
}

void CCacheStrStr::ClearByValue(const char *value, int n) {
  if (!value) return;
  if (n < 0) n = 0;
  CScopedLock lock(m_cs);
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    // The comparison is case-sensitive, unlike the keys. An n of 0 compares nothing, so every
    // entry matches and the cache is emptied.
    if (strncmp(it->second.value.c_str(), value, static_cast<size_t>(n)) == 0)
      it = m_entries.erase(it);
    else
      ++it;
  }
}

void CCacheStrStr::GetListByValue(const char *value, int n, ListStr &list) {
  if (!value) return;
  if (n < 0) n = 0;
  CScopedLock lock(m_cs);
  uint64_t now = Now();
  // Expired entries are skipped here, whereas ClearByValue removes them too. Each key goes into
  // list at its sorted place.
  for (const auto &e : m_entries)
    if (Alive(e.second, now) && strncmp(e.second.value.c_str(), value, static_cast<size_t>(n)) == 0)
      list.Add(1, e.first.c_str());
}
