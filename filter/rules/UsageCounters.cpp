#include "filter/rules/UsageCounters.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "filter/rules/LocalTime.h"
#include "foundation/sync/SpinLock.h"
#include "foundation/system/Clock.h"

CService g_Service;

namespace {
// A list's first room, doubled as it fills: most lists hold a few users each (the service
// spreads them over kShards lists), and small blocks from the allocator's common heap keep
// them near one another, where a fixed large step gave every list pages of its own.
constexpr size_t kFirstRecords = 8;
constexpr int kDayStart = 45000;  // 12:30:00 in seconds after midnight

// The bytes of key the records keep: 63 at most.
int KeyLen(const char *key) {
  return key ? static_cast<int>(strnlen(key, 63)) : 0;
}

// Copies the bytes of src that the records keep and a NUL; returns their number.
int CopyKey(char *dst, const char *src) {
  int len = KeyLen(src);
  if (len > 0) memcpy(dst, src, static_cast<size_t>(len));
  dst[len] = '\0';
  return len;
}

// Keys are compared as at most 63 bytes, the width of the record.
int CompareKey(const char *recordKey, const char *key) {
  return strncmp(recordKey, key, 63);
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool kBigEndian = true;
#else
constexpr bool kBigEndian = false;
#endif

uint64_t Word(const char *at) {
  uint64_t w;
  memcpy(&w, at, sizeof w);
  return w;
}

// Two words in the order of their bytes as unsigned characters, first byte first.
int CompareWords(uint64_t a, uint64_t b) {
  if (!kBigEndian) {
    a = __builtin_bswap64(a);
    b = __builtin_bswap64(b);
  }
  return a < b ? -1 : 1;
}

// The same order as CompareKey against a key as the records keep it: a record key is
// NUL-ended within its 64 bytes, so after the key's bytes and its NUL equal, it is that
// key; the bytes after its NUL (not always zero) are left out of the last word.
int CompareKey(const char *recordKey, const CListCuenta::Key &key) {
  int lastWord = key.len / 8;
  for (int i = 0; i < lastWord; ++i) {
    uint64_t r = Word(recordKey + 8 * i), k = Word(key.text + 8 * i);
    if (r != k) return CompareWords(r, k);
  }
  uint64_t r = Word(recordKey + 8 * lastWord) & key.last, k = Word(key.text + 8 * lastWord);
  return r != k ? CompareWords(r, k) : 0;
}

// Seconds since the most recent 12:30:00 local time before or at now.
long SinceDayStart(time_t now) {
  struct tm t;
  klv::filter::LocalTime(now, t);
  long s = t.tm_hour * 3600L + t.tm_min * 60L + t.tm_sec - kDayStart;
  return s >= 0 ? s : s + 86400;
}

// Position of the record with exactly key in recs (in key order), -1 when none.
int FindIn(const std::vector<CUENTADATA> &recs, const CListCuenta::Key &key) {
  int lo = 0, hi = static_cast<int>(recs.size()) - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = CompareKey(recs[mid].key, key);
    if (c == 0) return mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

// Position in recs at which key would be inserted, after any equal keys.
int UpperIn(const std::vector<CUENTADATA> &recs, const CListCuenta::Key &key) {
  int lo = 0, hi = static_cast<int>(recs.size());
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (CompareKey(recs[mid].key, key) <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void MakeRoom(std::vector<CUENTADATA> &recs) {
  if (recs.size() == recs.capacity()) recs.reserve(recs.empty() ? kFirstRecords : 2 * recs.size());
}

// Inserts a record zeroed but for its key at the sorted place of key; returns where.
int InsertIn(std::vector<CUENTADATA> &recs, const CListCuenta::Key &key) {
  MakeRoom(recs);
  // The key's unused bytes stay zero.
  CUENTADATA rec;
  memset(&rec, 0, sizeof(rec));
  memcpy(rec.key, key.text, sizeof(rec.key));
  int at = UpperIn(recs, key);
  recs.insert(recs.begin() + at, rec);
  return at;
}

// One more request in the record r at now; returns its seconds of use after it.
long NextRequest(CUENTADATA &r, time_t now) {
  r.peticiones++;
  long d = static_cast<long>(now - r.ultimaPeticion);
  if (d == 0)
    r.peticionesSegundo++;
  else
    r.peticionesSegundo = 0;
  // A clock set back gives a negative gap, which is not browsing time either.
  if (d > 0 && d <= 299) r.segundos += static_cast<int32_t>(d);
  r.ultimaPeticion = now;
  if (static_cast<long>(now - r.inicio) > SinceDayStart(now)) {
    r.inicio = now;
    r.segundos = 0;
  }
  return r.segundos;
}

// One request of key in recs, its record inserted when there is none; returns the key's
// seconds of use after it.
long RequestIn(std::vector<CUENTADATA> &recs, const CListCuenta::Key &key) {
  time_t now = KlvNow();
  int at = FindIn(recs, key);
  if (at >= 0) return NextRequest(recs[at], now);
  CUENTADATA &r = recs[InsertIn(recs, key)];
  r.peticiones = 1;
  r.bloqueos = 0;
  r.inicio = now;
  r.segundos = 0;
  r.ultimaPeticion = now;
  r.peticionesSegundo = 1;
  r.bloqueosSegundo = 0;
  return r.segundos;
}

// One more block in the record r at now.
void NextBlock(CUENTADATA &r, time_t now) {
  r.bloqueos++;
  long d = static_cast<long>(now - r.ultimoBloqueo);
  if (d == 0)
    r.bloqueosSegundo++;
  else if (d > 0)
    r.ultimoBloqueo = now;
}

// One block of key in recs, its record inserted when there is none.
void BlockIn(std::vector<CUENTADATA> &recs, const CListCuenta::Key &key) {
  time_t now = KlvNow();
  int at = FindIn(recs, key);
  if (at >= 0) {
    NextBlock(recs[at], now);
    return;
  }
  CUENTADATA &r = recs[InsertIn(recs, key)];
  r.bloqueos = 1;
  r.ultimoBloqueo = now;
  r.bloqueosSegundo = 1;
}

// The key of a's blocks on b: each part cut to 32 characters.
void BlockKey(const char *a, const char *b, char (&k)[64]) {
  snprintf(k, sizeof(k), "%.32s#%.32s", a ? a : "", b ? b : "");
}

// Holds a record's spin lock (CUENTADATA::counting) for the lifetime of a scope. The
// lock word shares the line of the counters the holder writes, so that taking it moves
// no line the count would not move anyway; letting it go is a plain store.
class CCountingGuard {
 public:
  explicit CCountingGuard(CUENTADATA &r) : m_r(r) {
    while (__atomic_exchange_n(&r.counting, 1u, __ATOMIC_ACQUIRE) != 0)
      for (int spins = 0; __atomic_load_n(&r.counting, __ATOMIC_RELAXED) != 0; spins++)
        CSpinLock::Wait(spins);
  }
  ~CCountingGuard() { __atomic_store_n(&m_r.counting, 0u, __ATOMIC_RELEASE); }
  CCountingGuard(const CCountingGuard &) = delete;
  CCountingGuard &operator=(const CCountingGuard &) = delete;

 private:
  CUENTADATA &m_r;
};
}  // namespace

CListCuenta::Key::Key(const char *key) : text{} {
  int n = CopyKey(text, key);
  len = n;
  // Bytes 0 to n % 8 of the word, in memory order.
  int keep = 8 * (n % 8 + 1);
  if (keep == 64)
    last = ~uint64_t{0};
  else
    last = kBigEndian ? ~(~uint64_t{0} >> keep) : (uint64_t{1} << keep) - 1;
}

void CListCuenta::pon_mem() {
  MakeRoom(m_recs);
}

int CListCuenta::in_list(const char *key) {
  return InListLocked(Key(key));
}

int CListCuenta::InListLocked(const Key &key) {
  return FindIn(m_recs, key);
}

int CListCuenta::in_listn(const char *key) {
  return InListNLocked(Key(key));
}

int CListCuenta::InListNLocked(const Key &key) {
  return UpperIn(m_recs, key);
}

int CListCuenta::Inserta(const char *key) {
  return InsertLocked(Key(key));
}

int CListCuenta::InsertLocked(const Key &key) {
  return InsertIn(m_recs, key);
}

void CListCuenta::peticion(const char *, const char *key) {
  CScopedLock lock(m_cs);
  PeticionLocked(key);
}

long CListCuenta::PeticionLocked(const char *key) {
  return PeticionLocked(Key(key));
}

long CListCuenta::PeticionLocked(const Key &key) {
  return RequestIn(m_recs, key);
}

void CListCuenta::bloqueo(const char *a, const char *b) {
  CScopedLock lock(m_cs);
  BloqueoLocked(a, b);
}

void CListCuenta::BloqueoLocked(const char *a, const char *b) {
  char k[64];
  BlockKey(a, b, k);
  BlockIn(m_recs, Key(k));
}

bool CListCuenta::getCuentaData(const char *key, CUENTADATA **out) {
  CUENTADATA *r = FindLocked(Key(key));
  if (!r) return false;
  *out = r;
  return true;
}

CUENTADATA *CListCuenta::FindLocked(const Key &key) {
  int at = InListLocked(key);
  return at < 0 ? nullptr : &AtLocked(at);
}

int CListCuenta::getTotalPeticion() {
  int sum = 0;
  for (const CUENTADATA &r : m_recs) sum += r.peticionesSegundo;
  return sum;
}

int CListCuenta::getTotalBloqueos() {
  int sum = 0;
  for (const CUENTADATA &r : m_recs) sum += r.bloqueosSegundo;
  return sum;
}

int CListCuenta::SaveFile(int interval, FILE **file, const char *logDir) {
  if (m_recs.empty()) return 0;
  if (!*file) {
    std::string path = std::string(logDir ? logDir : ".") + "/service.log";
    *file = fopen(path.c_str(), "a+");
    if (!*file) return 0;
  }
  auto userPart = [](const char *key, char *out) {
    size_t n = strcspn(key, "#");
    if (n > 32) n = 32;
    memcpy(out, key, n);
    out[n] = '\0';
  };
  char current[33], user[33];
  long reqs = 0, blocks = 0;
  int records = 0;
  auto flush = [&]() {
    fprintf(*file, "%d %d %s %d %d %d\n", static_cast<int>(KlvNow()), interval, current,
            static_cast<int>(reqs), static_cast<int>(blocks), records);
  };
  for (const CUENTADATA &r : m_recs) {
    userPart(r.key, user);
    if (records > 0 && strcmp(user, current) != 0) {
      flush();
      reqs = blocks = 0;
      records = 0;
    }
    if (records == 0) strcpy(current, user);
    reqs += r.peticiones;
    blocks += r.bloqueos;
    records++;
  }
  if (records > 0) flush();
  fflush(*file);
  return 1;
}

int CListCuenta::FinSaveFile(FILE **file) {
  if (*file) fclose(*file);
  *file = nullptr;
  return 1;
}

void CListCuenta::libera() {
  std::vector<CUENTADATA>().swap(m_recs);
}

void CListCuenta::New(const char *key, CUENTADATA &record) {
  CScopedLock lock(m_cs);
  char k[64];
  CopyKey(k, key);
  int at = in_list(k);
  if (at < 0) at = Inserta(k);
  snprintf(record.key, sizeof(record.key), "%.32s", k);
  AtLocked(at) = record;
  AtLocked(at).counting = 0;
}

void CListCuenta::sort(int unique) {
  // The order is found on indexes (a stable sort of the records themselves would need a
  // scratch block with their alignment) and the records are packed in it.
  std::vector<int32_t> order(m_recs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  const CUENTADATA *recs = m_recs.data();
  std::stable_sort(order.begin(), order.end(), [recs](int32_t a, int32_t b) {
    return CompareKey(recs[a].key, recs[b].key) < 0;
  });
  std::vector<CUENTADATA> packed;
  packed.reserve(m_recs.capacity());
  for (int32_t i : order) {
    if (unique && !packed.empty() && CompareKey(packed.back().key, m_recs[i].key) == 0) continue;
    packed.push_back(m_recs[i]);
  }
  m_recs.swap(packed);
}

void CListCuenta::AdoptLocked(std::vector<CUENTADATA> recs) {
  m_recs = std::move(recs);
  sort(0);
}

CService::~CService() {
  if (m_file) fclose(m_file);
}

int CService::BlockOf(const CListCuenta::Key &key) {
  // The key's words through its NUL, mixed by multiplication. The product's top bits
  // depend on every byte of the key, its lower ones only on the first bytes: the top bits
  // pick the block.
  uint64_t h = 0;
  for (int i = 0; i <= key.len / 8; ++i) {
    uint64_t w;
    memcpy(&w, key.text + 8 * i, sizeof w);
    h = (h ^ w) * 0x9e3779b97f4a7c15u;
  }
  return static_cast<int>(((h >> 32) * kShards) >> 32);
}

template <class Counted, class Inserted>
auto CService::CountKey(const CListCuenta::Key &key, Counted counted, Inserted inserted,
                        const Expected *hint) {
  {
    CReadLock read(m_lists);
    std::vector<CUENTADATA> &recs = hint ? m_active[hint->m_block].recs : RecordsOf(m_active, key);
    bool still = hint && hint->m_at >= 0 && static_cast<size_t>(hint->m_at) < recs.size() &&
                 CompareKey(recs[hint->m_at].key, key) == 0;
    int at = still ? hint->m_at : FindIn(recs, key);
    if (at >= 0) {
      CUENTADATA &r = recs[at];
      CCountingGuard counting(r);
      return counted(r, KlvNow());
    }
  }
  CWriteLock write(m_lists);
  return inserted(RecordsOf(m_active, key), key);
}

void CService::Write(const char *, const char *key, long *seconds) {
  long after = CountKey(CListCuenta::Key(key), NextRequest, RequestIn);
  if (seconds) *seconds = after;
}

void CService::ExpectWrite(Expected &expected) {
  CReadLock read(m_lists);
  std::vector<CUENTADATA> &recs = m_active[expected.m_block].recs;
  expected.m_at = FindIn(recs, expected.m_key);
  if (expected.m_at >= 0) PrefetchForWrite(&recs[expected.m_at].peticiones);
}

void CService::Write(const Expected &expected, long *seconds) {
  long after = CountKey(expected.m_key, NextRequest, RequestIn, &expected);
  if (seconds) *seconds = after;
}

void CService::WriteBlock(const char *a, const char *b) {
  char k[64];
  BlockKey(a, b, k);
  CountKey(CListCuenta::Key(k), NextBlock, BlockIn);
}

void CService::getPeticion(const char *key, long *seconds) {
  CListCuenta::Key k(key);
  CReadLock read(m_lists);
  std::vector<CUENTADATA> &recs = RecordsOf(m_active, k);
  int at = FindIn(recs, k);
  if (at < 0) {
    *seconds = 0;
    return;
  }
  CUENTADATA &r = recs[at];
  CCountingGuard counting(r);
  *seconds = r.segundos;
}

int CService::SumActive(int32_t CUENTADATA::*counter) {
  CReadLock read(m_lists);
  int sum = 0;
  for (int i = 0; i < kShards; ++i)
    for (CUENTADATA &r : m_active[i].recs) {
      CCountingGuard counting(r);
      sum += r.*counter;
    }
  return sum;
}

int CService::getTotalPeticion() {
  return SumActive(&CUENTADATA::peticionesSegundo);
}

int CService::getTotalBloqueos() {
  int sum = SumActive(&CUENTADATA::bloqueosSegundo);
  printf("bloqueso: %ld\n", static_cast<long>(sum));
  return sum;
}

int CService::Flush() {
  {
    CScopedLock lock(m_swapCs);
    // No count reaches the spare set, so it is emptied without the write side.
    for (int i = 0; i < kShards; ++i) std::vector<CUENTADATA>().swap(m_spare[i].recs);
    // The write side waits for the counts under way in the set left (their requests are
    // in the set saved below); the counts after it find the new active set.
    CWriteLock write(m_lists);
    std::swap(m_active, m_spare);
  }
  return SaveToDisk();
}

int CService::SaveToDisk() {
  // The spare set's records merged into one list in key order, so the file reads as if
  // the set were one list.
  std::vector<CUENTADATA> recs;
  {
    CScopedLock lock(m_swapCs);
    for (int i = 0; i < kShards; ++i)
      recs.insert(recs.end(), m_spare[i].recs.begin(), m_spare[i].recs.end());
  }
  CListCuenta all;
  CScopedLock allLock(all.Lock());
  all.AdoptLocked(std::move(recs));
  CScopedLock fileLock(m_fileCs);
  return all.SaveFile(300, &m_file, m_logDir.c_str());
}

void CService::SetLogDir(const char *dir) {
  CScopedLock lock(m_fileCs);
  m_logDir = dir ? dir : ".";
}
