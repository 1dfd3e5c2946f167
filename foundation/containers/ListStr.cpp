/*
 * Implements ListStr as two vectors: m_pool holds packed records, each written once at its end,
 * and m_index holds their offsets in record order. Sorting, inserting and removing therefore move
 * only 4-byte offsets. An addition joins the fields with BuildData and writes them with Store
 * after pon_mem has made room. The offset then goes either where Search places it (InsertAt) or,
 * for Append, at the end of the index with m_bUnsorted set. Removal drops only the offset, and the
 * dead bytes stay in the pool until Compact copies the live records into a fresh pool.
 */
#include "foundation/containers/ListStr.h"

#include <stdarg.h>
#include <string.h>
#include <syslog.h>

#include <algorithm>
#include <new>

#include "foundation/files/AtomicFile.h"

namespace {

constexpr int kIndexStep = 10000;
constexpr int kPoolStep = 320000;
constexpr int kCompactAfter = 20000;
constexpr int kMaxData = 255;  // data bytes before the final NUL
// More fields than this cannot fit in a record anyway (each takes at least its NUL).
constexpr int kMaxFields = kMaxData + 1;

// Collects n variadic field texts (capped at kMaxFields).
std::vector<const char *> CollectFields(int n, va_list ap) {
  // An n below 1 gives a take of 0 or less, so nothing is read from ap.
  std::vector<const char *> fields;
  int take = std::min(n, kMaxFields);
  for (int i = 0; i < take; ++i) fields.push_back(va_arg(ap, const char *));
  return fields;
}

// Record order: data bytes 0..L-1 as unsigned values; a prefix comes first.
bool RecordLess(const unsigned char *a, const unsigned char *b) {
  // Only the L data bytes are compared, and the field NULs take part. Example: ("ab","c") has data
  // "ab\0c" and L 4, while "abc" has L 3. Comparing 3 bytes finds '\0' < 'c', so the two-field
  // record sorts first.
  int la = a[0], lb = b[0];
  int c = memcmp(a + 1, b + 1, static_cast<size_t>(std::min(la, lb)));
  if (c != 0) return c < 0;
  return la < lb;
}

bool RecordEqual(const unsigned char *a, const unsigned char *b) {
  // The final NUL is not compared; it is present in both.
  return a[0] == b[0] && memcmp(a + 1, b + 1, a[0]) == 0;
}

// The value is stored little-endian whatever the host's byte order, so GetU32LE reads it back the
// same on any build.
void PutU32LE(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t GetU32LE(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// Copies only the live index entries and the used pool bytes. Offsets stay valid because the pool
// prefix is copied byte for byte.
ListStr::ListStr(const ListStr &other)
    : m_index(other.m_index.begin(), other.m_index.begin() + other.m_nCount),
      m_nCount(other.m_nCount),
      m_nUsed(other.m_nUsed),
      m_pool(other.m_pool.begin(), other.m_pool.begin() + other.m_nUsed),
      m_nRemovals(other.m_nRemovals),
      m_bUnsorted(other.m_bUnsorted),
      m_nValueBytes(other.m_nValueBytes) {}

void ListStr::libera() {
  // Swapping with empty vectors releases the memory, which clear() would keep.
  std::vector<int32_t>().swap(m_index);
  std::vector<unsigned char>().swap(m_pool);
  m_nCount = 0;
  m_nUsed = 0;
  m_nRemovals = 0;
  m_bUnsorted = false;
  m_nValueBytes = 0;
}

// Example: fields "ab" and "cd" give data "ab\0cd\0", len 6 and L 5. The data thus always takes L
// + 1 bytes including the final NUL.
int ListStr::BuildData(int n, const char *const *fields, unsigned char *data) {
  // data holds kMaxData + 1 bytes.
  int len = 0;
  for (int f = 0; f < n; ++f) {
    const char *text = fields[f] ? fields[f] : "";
    // The field and its NUL; anything past kMaxData bytes is cut.
    size_t tl = strnlen(text, kMaxData + 1) + 1;
    // Example: with 250 bytes already joined and a 10-character field next, 5 characters are
    // copied, data[255] becomes the NUL and L is 255.
    if (len + tl > static_cast<size_t>(kMaxData)) {
      memcpy(data + len, text, static_cast<size_t>(kMaxData - len));
      data[kMaxData] = '\0';
      return kMaxData;
    }
    memcpy(data + len, text, tl);
    len += static_cast<int>(tl);
  }
  // len counts the fields with their NULs; the last of them is the final NUL.
  return len - 1;
}

int ListStr::pon_mem(int n) {
  try {
    // Each check keeps a margin: 5 index slots and 256 pool bytes beyond the request. The request
    // is at most 260 bytes (length byte, 255 data bytes, NUL, 4 value bytes minus one), so one
    // step always suffices.
    if (m_nCount + 5 >= static_cast<int>(m_index.size()))
      m_index.resize(m_index.size() + kIndexStep);
    if (n + m_nUsed + 256 >= static_cast<int>(m_pool.size()))
      m_pool.resize(m_pool.size() + kPoolStep);
  } catch (const std::bad_alloc &) {
    syslog(LOG_ERR, "ListStr::pon_mem: out of memory for %d records", m_nCount);
    return -1;
  }
  return 0;
}

int32_t ListStr::Store(const unsigned char *data, int L, uint32_t value) {
  if (pon_mem(L + 1 + m_nValueBytes) != 0) return -1;
  int32_t offset = m_nUsed;
  // The address is taken only after pon_mem, because resizing may move the pool.
  unsigned char *p = &m_pool[offset];
  p[0] = static_cast<unsigned char>(L);
  // The L + 1 bytes are the data and its final NUL; the value bytes, when present, follow that
  // NUL.
  memcpy(p + 1, data, static_cast<size_t>(L) + 1);
  if (m_nValueBytes) PutU32LE(p + L + 2, value);
  m_nUsed += L + 2 + m_nValueBytes;
  return offset;
}

void ListStr::InsertAt(int place, int32_t offset) {
  // pon_mem left at least 5 spare index slots, so shifting the tail up one place stays inside
  // m_index.
  memmove(&m_index[place + 1], &m_index[place],
          static_cast<size_t>(m_nCount - place) * sizeof(int32_t));
  m_index[place] = offset;
  ++m_nCount;
}

void ListStr::AddV(int n, const char *const *fields, bool append) {
  if (n < 1) return;
  // Add needs a sorted index for the binary search in in_listn, whereas Append only writes at the
  // end.
  if (!append) SortIfNeeded();
  unsigned char data[kMaxData + 1];
  int L = BuildData(n, fields, data);
  int32_t offset = Store(data, L, 0);
  if (offset < 0) return;
  if (append) {
    m_index[m_nCount++] = offset;
    m_bUnsorted = true;
  } else {
    // When an equal record exists, Search returns its position, and the new record goes in front
    // of it.
    InsertAt(in_listn(n, fields), offset);
  }
}

void ListStr::Add(int n, ...) {
  va_list ap;
  va_start(ap, n);
  std::vector<const char *> fields = CollectFields(n, ap);
  va_end(ap);
  AddV(static_cast<int>(fields.size()), fields.data(), false);
}

void ListStr::Append(int n, ...) {
  va_list ap;
  va_start(ap, n);
  std::vector<const char *> fields = CollectFields(n, ap);
  va_end(ap);
  AddV(static_cast<int>(fields.size()), fields.data(), true);
}

void ListStr::AddWithValue(const char *field, uint32_t value) {
  SortIfNeeded();
  // The pool is rebuilt in index order, so the bytes of removed records are dropped, and
  // m_nRemovals starts again at 0. The size covers the old pool plus 4 bytes per record.
  if (m_nValueBytes == 0 && m_nCount > 0) {
    // Give every record stored so far a value of 0 by rebuilding the pool.
    std::vector<unsigned char> pool;
    try {
      pool.resize(m_pool.size() + static_cast<size_t>(m_nCount) * 4 + 4);
    } catch (const std::bad_alloc &) {
      syslog(LOG_ERR, "ListStr::AddWithValue: out of memory for %d records", m_nCount);
      return;
    }
    int used = 0;
    for (int i = 0; i < m_nCount; ++i) {
      const unsigned char *r = Record(i);
      // r[0] + 2 bytes are the length byte, the L data bytes and the final NUL.
      memcpy(&pool[used], r, r[0] + 2u);
      PutU32LE(&pool[used + r[0] + 2], 0);
      m_index[i] = used;
      used += r[0] + 6;
    }
    m_pool.swap(pool);
    m_nUsed = used;
    m_nRemovals = 0;
  }
  // Set after the rebuild, or at once for an empty list, so Store writes the value and RecordBytes
  // counts it from now on.
  m_nValueBytes = 4;
  unsigned char data[kMaxData + 1];
  const char *fields[1] = {field};
  int L = BuildData(1, fields, data);
  int32_t offset = Store(data, L, value);
  if (offset < 0) return;
  InsertAt(in_listn(1, fields), offset);
}

bool ListStr::GetValueAt(int i, uint32_t &value) const {
  if (i < 0 || i >= m_nCount || !m_nValueBytes) return false;
  const unsigned char *r = Record(i);
  // The value starts after the length byte and the L + 1 data bytes.
  value = GetU32LE(r + r[0] + 2);
  return true;
}

void ListStr::FinAdd() {
  SortIfNeeded();
  // Leaves 2 spare index slots and 5 pool bytes, so the next addition grows by a full step again.
  if (m_nCount < static_cast<int>(m_index.size()) - 5) {
    m_index.resize(static_cast<size_t>(m_nCount) + 2);
    m_index.shrink_to_fit();
  }
  if (m_nUsed < static_cast<int>(m_pool.size()) - 5) {
    m_pool.resize(static_cast<size_t>(m_nUsed) + 5);
    m_pool.shrink_to_fit();
  }
}

int ListStr::Search(int n, const char *const *fields, bool *found) const {
  *found = false;
  unsigned char key[kMaxData + 1];
  // Example: fields "ab" and "c" give L 4 and K 5, including the NUL after "c". A record matches
  // only when its first two fields are exactly "ab" and "c", so "cd" does not match.
  int K = BuildData(n, fields, key) + 1;  // the joined fields with their NULs
  // A key cut to L 255 compares its 255 data bytes without the final NUL.
  if (K > kMaxData) K = kMaxData;
  // lowerMatch and upperMatch count the key bytes already equal at each bound. Every record
  // between the bounds shares the shorter of those prefixes, so comparing resumes there.
  int lower = -1, upper = m_nCount;
  int lowerMatch = 0, upperMatch = 0;
  while (upper - lower > 1) {
    int middle = lower + (upper - lower) / 2;
    const unsigned char *r = Record(middle);
    const unsigned char *data = r + 1;
    // dataLen includes the final NUL, so a key NUL can match the NUL that ends a record's field.
    int dataLen = r[0] + 1;
    int i = std::min(lowerMatch, upperMatch);
    while (i < K && i < dataLen && key[i] == data[i]) ++i;
    if (i == K) {
      *found = true;
      return middle;
    }
    // A record whose data ran out first holds fewer fields than the key and sorts
    // before it, so the key lies above it.
    if (i < dataLen && key[i] < data[i]) {
      upper = middle;
      upperMatch = i;
    } else {
      lower = middle;
      lowerMatch = i;
    }
  }
  // On a miss, upper is the place where the key belongs, from 0 to m_nCount.
  return upper;
}

int ListStr::in_list(int n, const char *const *fields) const {
  if (n < 1) return 0;
  bool found;
  int at = Search(std::min(n, kMaxFields), fields, &found);
  return found ? at : -1;
}

int ListStr::in_listn(int n, const char *const *fields) const {
  if (n < 1) return 0;
  bool found;
  return Search(std::min(n, kMaxFields), fields, &found);
}

int ListStr::Is(int n, ...) {
  va_list ap;
  va_start(ap, n);
  std::vector<const char *> fields = CollectFields(n, ap);
  va_end(ap);
  SortIfNeeded();
  // An n below 1 is passed on unchanged, so Is returns 0 for it, as in_list does. Otherwise the
  // collected count, capped at kMaxFields, is used.
  return in_list(n < 1 ? n : static_cast<int>(fields.size()), fields.data());
}

void ListStr::sort(int unique, int minimum) {
  m_bUnsorted = false;
  int kept = 0;
  for (int i = 0; i < m_nCount; ++i)
    if (m_pool[m_index[i]] - 1 >= minimum) m_index[kept++] = m_index[i];
  m_nCount = kept;
  const unsigned char *pool = m_pool.data();
  auto less = [pool](int32_t a, int32_t b) { return RecordLess(pool + a, pool + b); };
  // stable_sort keeps equal records in their stored order, so std::unique keeps the earliest of
  // each group.
  std::stable_sort(m_index.begin(), m_index.begin() + m_nCount, less);
  if (unique) {
    auto equal = [pool](int32_t a, int32_t b) { return RecordEqual(pool + a, pool + b); };
    m_nCount = static_cast<int>(std::unique(m_index.begin(), m_index.begin() + m_nCount, equal) -
                                m_index.begin());
  }
}

void ListStr::Remove(const char *text) {
  SortIfNeeded();
  const char *fields[1] = {text};
  for (;;) {
    // Each pass finds one record whose first field equals text, NUL included, and drops its
    // offset. The loop repeats until no such record is left, so duplicates go one at a time.
    int at = in_list(1, fields);
    if (at < 0) break;
    memmove(&m_index[at], &m_index[at + 1],
            static_cast<size_t>(m_nCount - at - 1) * sizeof(int32_t));
    --m_nCount;
    // The dead bytes stay in the pool until more than 20,000 removals have accumulated.
    if (++m_nRemovals > kCompactAfter) {
      m_nRemovals = 0;
      Compact();
    }
  }
}

void ListStr::Compact() {
  std::vector<unsigned char> pool;
  try {
    // The fresh pool has the old pool's size, so every live record fits and the growth margin is
    // kept.
    pool.resize(m_pool.size());
  } catch (const std::bad_alloc &) {
    return;  // the old pool stays valid; compaction is only an economy
  }
  int used = 0;
  for (int i = 0; i < m_nCount; ++i) {
    // RecordBytes includes the value bytes, so value records move intact.
    int bytes = RecordBytes(m_index[i]);
    memcpy(&pool[used], &m_pool[m_index[i]], static_cast<size_t>(bytes));
    m_index[i] = used;
    used += bytes;
  }
  m_pool.swap(pool);
  m_nUsed = used;
}

bool ListStr::GetAt(int i, char *out, int size) const {
  if (i < 0 || i >= m_nCount || !out || size < 1) return false;
  const char *field = reinterpret_cast<const char *>(Record(i) + 1);
  // Copying stops at the first NUL, so only the first field is copied. Example: first field
  // "hello" with size 4 gives "hel".
  size_t len = strnlen(field, static_cast<size_t>(size) - 1);
  memcpy(out, field, len);
  out[len] = '\0';
  return true;
}

int ListStr::SaveFile(const char *path) const {
  if (!path || !*path) path = "client.dat";
  CAtomicFile file(path);
  if (!file.Stream()) return -1;
  for (int i = 0; i < m_nCount; ++i) {
    const unsigned char *r = Record(i);
    int L = r[0];
    const char *data = reinterpret_cast<const char *>(r + 1);
    // Walks field by field through the L data bytes. Example: ("ab","") has data "ab\0\0" and L 3;
    // the empty field starts at offset 3, so the loop ends before writing it.
    for (int off = 0; off < L; off += static_cast<int>(strlen(data + off)) + 1) {
      file.Puts(data + off);
      file.Puts(" ");
    }
    file.Puts("\n");
  }
  return file.Commit() ? 0 : -1;
}
