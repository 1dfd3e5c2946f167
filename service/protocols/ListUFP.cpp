/*
 * Holds the UFP and CSP request queue: a table of slots, each with its own locked record list, a
 * free list of slot numbers, and a FIFO of filled slots. A slot moves from kFree to kFilling
 * (GetPosicionInsertar), then to kFilled (DesbloqueaLista), then to kTaken (GetCabecera), and back
 * to kFree (LiberaLista); DropOwner frees it from any state. Adding and reading look up the list
 * under m_cs and release m_cs before taking the list's own lock.
 */
#include "service/protocols/ListUFP.h"

#include <string.h>

#include <algorithm>
#include <mutex>

CListUFP *g_pListUFP = nullptr;

namespace {

constexpr size_t kRecordsAtFirst = 50;
constexpr size_t kSlotsAtFirst = 16;
constexpr size_t kMaxAddress = 64;
constexpr size_t kMaxUser = 128;
constexpr size_t kMaxUrl = 2048;

// A null text gives an empty string; otherwise the copy holds at most max characters and stops at
// the first NUL.
std::string Cut(const char *text, size_t max) {
  if (!text) return std::string();
  size_t n = strnlen(text, max);
  return std::string(text, n);
}

}  // namespace

CListURLs::CListURLs() {
  CScopedLock lock(m_cs);
  m_records.reserve(kRecordsAtFirst);
}

void CListURLs::Add(const char *src, const char *dst, const char *user, const char *url,
                    uint32_t id) {
  CRequestUFP r;
  r.src = Cut(src, kMaxAddress);
  r.dst = Cut(dst, kMaxAddress);
  r.user = Cut(user, kMaxUser);
  r.url = Cut(url, kMaxUrl);
  r.id = id;
  CScopedLock lock(m_cs);
  m_records.push_back(std::move(r));
}

void CListURLs::AddCSP(uint32_t address, const char *url, uint32_t id, uint16_t value,
                       uint32_t code) {
  CRequestUFP r;
  r.url = Cut(url, kMaxUrl);
  r.id = id;
  r.value = value;
  r.address = address;
  r.code = code;
  CScopedLock lock(m_cs);
  m_records.push_back(std::move(r));
}

int CListURLs::GetTam() {
  CScopedLock lock(m_cs);
  return static_cast<int>(m_records.size());
}

bool CListURLs::GetNodo(int i, CRequestUFP &record) {
  CScopedLock lock(m_cs);
  if (i < 0 || static_cast<size_t>(i) >= m_records.size()) return false;
  record = m_records[static_cast<size_t>(i)];
  return true;
}

bool CListURLs::FirstId(uint32_t &id) {
  CScopedLock lock(m_cs);
  if (m_records.empty()) return false;
  id = m_records.front().id;
  return true;
}

void CListURLs::Libera() {
  CScopedLock lock(m_cs);
  m_records.clear();
}

CListUFP::CListUFP() {
  CScopedLock lock(m_cs);
  m_slots.resize(kSlotsAtFirst);
  // Counting down leaves slot 0 last in m_free, so it is handed out first.
  for (size_t i = kSlotsAtFirst; i-- > 0;) {
    m_slots[i].list.reset(new CListURLs);
    m_free.push_back(static_cast<int>(i));
  }
}

CListURLs *CListUFP::ListLocked(int slot) {
  if (slot < 0 || static_cast<size_t>(slot) >= m_slots.size()) return nullptr;
  return m_slots[static_cast<size_t>(slot)].list.get();
}

void CListUFP::FreeLocked(int slot) {
  Slot &s = m_slots[static_cast<size_t>(slot)];
  if (s.state == State::kFree) return;
  // Only a kFilled slot sits in m_filled, so the search and erase are done for that state alone.
  if (s.state == State::kFilled) m_filled.erase(std::find(m_filled.begin(), m_filled.end(), slot));
  s.list->Libera();
  s.owner = nullptr;
  s.state = State::kFree;
  m_free.push_back(slot);
}

int CListUFP::GetPosicionInsertar(const void *owner) {
  CScopedLock lock(m_cs);
  if (m_free.empty()) {
    // With no free slot the table grows by one. Lists are held through unique_ptr, so a CListURLs
    // pointer handed out earlier stays valid when the vector reallocates.
    m_slots.emplace_back();
    m_slots.back().list.reset(new CListURLs);
    m_free.push_back(static_cast<int>(m_slots.size() - 1));
  }
  int slot = m_free.back();
  m_free.pop_back();
  Slot &s = m_slots[static_cast<size_t>(slot)];
  s.owner = owner;
  s.state = State::kFilling;
  return slot;
}

void CListUFP::Add(int slot, const char *src, const char *dst, const char *user, const char *url,
                   uint32_t id) {
  CListURLs *list;
  {
    CScopedLock lock(m_cs);
    list = ListLocked(slot);
  }
  // The list pointer was looked up under m_cs but is used after m_cs is released; the list's own
  // lock guards the records.
  if (list) list->Add(src, dst, user, url, id);
}

void CListUFP::AddCSP(int slot, uint32_t address, const char *url, uint32_t id, uint16_t value,
                      uint32_t code) {
  CListURLs *list;
  {
    CScopedLock lock(m_cs);
    list = ListLocked(slot);
  }
  if (list) list->AddCSP(address, url, id, value, code);
}

void CListUFP::DesbloqueaLista(int slot) {
  CScopedLock lock(m_cs);
  CListURLs *list = ListLocked(slot);
  // Only a kFilling slot is handed over, so a repeated call or a freed slot does nothing.
  if (!list || m_slots[static_cast<size_t>(slot)].state != State::kFilling) return;
  // A slot with no record is freed at once instead of being queued, so an empty slot is never
  // queued.
  if (list->GetTam() == 0) {
    FreeLocked(slot);
    return;
  }
  m_slots[static_cast<size_t>(slot)].state = State::kFilled;
  m_filled.push_back(slot);
}

int CListUFP::GetCabecera(const void *owner) {
  CScopedLock lock(m_cs);
  // The scan starts at the front of the FIFO, so it returns this owner's oldest filled slot even
  // when slots of other owners come first.
  for (auto it = m_filled.begin(); it != m_filled.end(); ++it) {
    Slot &s = m_slots[static_cast<size_t>(*it)];
    if (s.owner != owner) continue;
    int slot = *it;
    m_filled.erase(it);
    s.state = State::kTaken;
    return slot;
  }
  return -1;
}

int CListUFP::GetTamanioLista(int slot) {
  CListURLs *list;
  {
    CScopedLock lock(m_cs);
    list = ListLocked(slot);
  }
  return list ? list->GetTam() : 0;
}

bool CListUFP::GetNodo(int slot, int i, CRequestUFP &record) {
  CListURLs *list;
  {
    CScopedLock lock(m_cs);
    list = ListLocked(slot);
  }
  return list && list->GetNodo(i, record);
}

void CListUFP::LiberaLista(int slot) {
  CScopedLock lock(m_cs);
  // Only a kTaken slot is freed, so a slot already freed by DropOwner, or not yet taken, is left
  // alone.
  if (ListLocked(slot) && m_slots[static_cast<size_t>(slot)].state == State::kTaken)
    FreeLocked(slot);
}

bool CListUFP::GetNumComuniHeader_UFP(const void *owner, uint32_t &id) {
  CScopedLock lock(m_cs);
  for (int slot : m_filled) {
    Slot &s = m_slots[static_cast<size_t>(slot)];
    // Reads the first id of the owner's oldest filled slot without taking that slot out of the
    // queue.
    if (s.owner == owner) return s.list->FirstId(id);
  }
  return false;
}

int CListUFP::GetTama() {
  CScopedLock lock(m_cs);
  return static_cast<int>(m_filled.size());
}

void CListUFP::DropOwner(const void *owner) {
  CScopedLock lock(m_cs);
  for (size_t i = 0; i < m_slots.size(); i++)
    if (m_slots[i].state != State::kFree && m_slots[i].owner == owner)
      FreeLocked(static_cast<int>(i));
}

CListUFP *EnsureListUFP() {
  static std::once_flag once;
  std::call_once(once, [] { g_pListUFP = new CListUFP; });
  return g_pListUFP;
}
