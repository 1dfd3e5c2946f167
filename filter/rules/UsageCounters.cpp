#include "filter/rules/UsageCounters.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "filter/rules/LocalTime.h"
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

// The same order against a key of len (its KeyLen) bytes: a record key is NUL-ended
// within its 64 bytes, so after len equal bytes it is either that key or a longer one.
int CompareKey(const char *recordKey, const char *key, int len) {
  int c = len > 0 ? memcmp(recordKey, key, static_cast<size_t>(len)) : 0;
  if (c != 0) return c;
  return recordKey[len] != '\0' ? 1 : 0;
}

// Seconds since the most recent 12:30:00 local time before or at now.
long SinceDayStart(time_t now) {
  struct tm t;
  klv::filter::LocalTime(now, t);
  long s = t.tm_hour * 3600L + t.tm_min * 60L + t.tm_sec - kDayStart;
  return s >= 0 ? s : s + 86400;
}
}  // namespace

void CListCuenta::pon_mem() {
  if (m_recs.size() == m_recs.capacity())
    m_recs.reserve(m_recs.empty() ? kFirstRecords : 2 * m_recs.size());
}

int CListCuenta::in_list(const char *key) {
  return InListLocked(key ? key : "", KeyLen(key));
}

int CListCuenta::InListLocked(const char *key, int len) {
  int lo = 0, hi = static_cast<int>(m_recs.size()) - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = CompareKey(AtLocked(mid).key, key, len);
    if (c == 0) return mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

int CListCuenta::in_listn(const char *key) {
  return InListNLocked(key ? key : "", KeyLen(key));
}

int CListCuenta::InListNLocked(const char *key, int len) {
  int lo = 0, hi = static_cast<int>(m_recs.size());
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (CompareKey(AtLocked(mid).key, key, len) <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int CListCuenta::Inserta(const char *key) {
  return InsertLocked(key ? key : "", KeyLen(key));
}

int CListCuenta::InsertLocked(const char *key, int len) {
  pon_mem();
  // The key's unused bytes stay zero.
  CUENTADATA rec;
  memset(&rec, 0, sizeof(rec));
  if (len > 0) memcpy(rec.key, key, static_cast<size_t>(len));
  int at = InListNLocked(key, len);
  m_recs.insert(m_recs.begin() + at, rec);
  return at;
}

void CListCuenta::peticion(const char *, const char *key) {
  CScopedLock lock(m_cs);
  PeticionLocked(key);
}

long CListCuenta::PeticionLocked(const char *key) {
  time_t now = KlvNow();
  char k[64];
  int len = CopyKey(k, key);
  int at = InListLocked(k, len);
  if (at < 0) {
    CUENTADATA &r = AtLocked(InsertLocked(k, len));
    r.peticiones = 1;
    r.bloqueos = 0;
    r.inicio = now;
    r.segundos = 0;
    r.ultimaPeticion = now;
    r.peticionesSegundo = 1;
    r.bloqueosSegundo = 0;
    return r.segundos;
  }
  CUENTADATA &r = AtLocked(at);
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

void CListCuenta::bloqueo(const char *a, const char *b) {
  CScopedLock lock(m_cs);
  BloqueoLocked(a, b);
}

void CListCuenta::BloqueoLocked(const char *a, const char *b) {
  time_t now = KlvNow();
  char k[64];
  snprintf(k, sizeof(k), "%.32s#%.32s", a ? a : "", b ? b : "");
  int at = in_list(k);
  if (at < 0) {
    CUENTADATA &r = AtLocked(Inserta(k));
    r.bloqueos = 1;
    r.ultimoBloqueo = now;
    r.bloqueosSegundo = 1;
    return;
  }
  CUENTADATA &r = AtLocked(at);
  r.bloqueos++;
  long d = static_cast<long>(now - r.ultimoBloqueo);
  if (d == 0)
    r.bloqueosSegundo++;
  else if (d > 0)
    r.ultimoBloqueo = now;
}

bool CListCuenta::getCuentaData(const char *key, CUENTADATA **out) {
  char k[64];
  int len = CopyKey(k, key);
  int at = InListLocked(k, len);
  if (at < 0) return false;
  *out = &AtLocked(at);
  return true;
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

void CListCuenta::CopyRecordsLocked(std::vector<CUENTADATA> &out) {
  out.insert(out.end(), m_recs.begin(), m_recs.end());
}

void CListCuenta::AdoptLocked(std::vector<CUENTADATA> recs) {
  m_recs = std::move(recs);
  sort(0);
}

CService::~CService() {
  if (m_file) fclose(m_file);
}

CListCuenta &CService::ListOf(Shard *set, const char *key) {
  // FNV-1a over the bytes the records keep (63 at most).
  uint32_t h = 2166136261u;
  for (int i = 0; i < 63 && key && key[i]; ++i) {
    h ^= static_cast<unsigned char>(key[i]);
    h *= 16777619u;
  }
  return set[h % kShards].list;
}

// Counting and reading lock the key's list of the set read as active and use it only
// when that set is still active with the list held; otherwise the swap came between, and
// they go to the new active set (see Flush).

void CService::Write(const char *, const char *key, long *seconds) {
  for (;;) {
    Shard *set = m_active.load(std::memory_order_acquire);
    CListCuenta &list = ListOf(set, key);
    CScopedLock lock(list.Lock());
    if (m_active.load(std::memory_order_relaxed) != set) continue;
    long after = list.PeticionLocked(key);
    if (seconds) *seconds = after;
    return;
  }
}

void CService::WriteBlock(const char *a, const char *b) {
  char k[64];
  snprintf(k, sizeof(k), "%.32s#%.32s", a ? a : "", b ? b : "");
  for (;;) {
    Shard *set = m_active.load(std::memory_order_acquire);
    CListCuenta &list = ListOf(set, k);
    CScopedLock lock(list.Lock());
    if (m_active.load(std::memory_order_relaxed) != set) continue;
    list.BloqueoLocked(a, b);
    return;
  }
}

void CService::getPeticion(const char *key, long *seconds) {
  for (;;) {
    Shard *set = m_active.load(std::memory_order_acquire);
    CListCuenta &list = ListOf(set, key);
    CScopedLock lock(list.Lock());
    if (m_active.load(std::memory_order_relaxed) != set) continue;
    CUENTADATA *r = nullptr;
    *seconds = list.getCuentaData(key, &r) ? r->segundos : 0;
    return;
  }
}

int CService::getTotalPeticion() {
  CScopedLock lock(m_swapCs);
  Shard *active = m_active.load(std::memory_order_relaxed);
  int sum = 0;
  for (int i = 0; i < kShards; ++i) {
    CScopedLock listLock(active[i].list.Lock());
    sum += active[i].list.getTotalPeticion();
  }
  return sum;
}

int CService::getTotalBloqueos() {
  int sum = 0;
  {
    CScopedLock lock(m_swapCs);
    Shard *active = m_active.load(std::memory_order_relaxed);
    for (int i = 0; i < kShards; ++i) {
      CScopedLock listLock(active[i].list.Lock());
      sum += active[i].list.getTotalBloqueos();
    }
  }
  printf("bloqueso: %ld\n", static_cast<long>(sum));
  return sum;
}

int CService::Flush() {
  {
    CScopedLock lock(m_swapCs);
    for (int i = 0; i < kShards; ++i) {
      CScopedLock listLock(m_spare[i].list.Lock());
      m_spare[i].list.libera();
    }
    Shard *leaving = m_active.load(std::memory_order_relaxed);
    m_active.store(m_spare, std::memory_order_seq_cst);
    // Each list of the set left is taken once after the exchange: a count that held it
    // before has ended (its request is in the set saved below), and one that takes it later
    // finds the new active set.
    for (int i = 0; i < kShards; ++i) CScopedLock listLock(leaving[i].list.Lock());
    m_spare = leaving;
  }
  return SaveToDisk();
}

int CService::SaveToDisk() {
  // The spare set's records merged into one list in key order, so the file reads as if
  // the set were one list.
  std::vector<CUENTADATA> recs;
  {
    CScopedLock lock(m_swapCs);
    for (int i = 0; i < kShards; ++i) {
      CScopedLock listLock(m_spare[i].list.Lock());
      m_spare[i].list.CopyRecordsLocked(recs);
    }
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
