// The request queue of the UFP and CSP front ends: the URL questions a connection read
// wait here until the same connection builds their verdicts.
//
// A reader takes a slot for its connection (GetPosicionInsertar), adds every question of
// the message to it and hands it over (DesbloqueaLista); the answer builder of that
// connection takes its filled slots oldest first (GetCabecera), reads their records and
// gives each slot back (LiberaLista). Slots and their record lists grow as needed: no
// question is dropped, however many a message holds, and a slot is never reused before
// it was given back. Each slot is tagged with the connection (owner) that filled it, so
// a connection is answered its own questions only; DropOwner forgets what a closed
// connection left.
//
// Thread-safe. m_cs guards the slot table, the free list and the queue of filled slots;
// each slot's own lock guards its records. Lock order: m_cs, then a slot's lock; no
// slot lock is held while m_cs is taken.
#pragma once

#include <stdint.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "foundation/sync/CriticalSection.h"
#include "foundation/sync/ThreadSafety.h"

// One queued question. Texts are cut to the sizes the verdicts were always built from:
// source and destination 64 characters, user 128, URL 2,048.
struct CRequestUFP {
  std::string src;
  std::string dst;
  std::string user;
  std::string url;
  uint32_t id = 0;
  // CSP: the 16-bit value echoed in the verdict, the client's address and the
  // question's operation code.
  uint16_t value = 0;
  uint32_t address = 0;
  uint32_t code = 0;
};

// One slot: the questions of one message.
class CListURLs {
 public:
  CListURLs();
  virtual ~CListURLs() = default;
  CListURLs(const CListURLs &) = delete;
  CListURLs &operator=(const CListURLs &) = delete;

  void Add(const char *src, const char *dst, const char *user, const char *url, uint32_t id);
  void AddCSP(uint32_t address, const char *url, uint32_t id, uint16_t value, uint32_t code);
  int GetTam();
  // A copy of record i; false past the end.
  bool GetNodo(int i, CRequestUFP &record);
  // The identifier of the first record; false when there is none.
  bool FirstId(uint32_t &id);
  void Libera();

 private:
  CCriticalSection m_cs;
  std::vector<CRequestUFP> m_records KLV_GUARDED_BY(m_cs);
};

class CListUFP {
 public:
  CListUFP();
  virtual ~CListUFP() = default;
  CListUFP(const CListUFP &) = delete;
  CListUFP &operator=(const CListUFP &) = delete;

  // An empty slot for owner to fill; it is the caller's until DesbloqueaLista.
  int GetPosicionInsertar(const void *owner);
  void Add(int slot, const char *src, const char *dst, const char *user, const char *url,
           uint32_t id);
  void AddCSP(int slot, uint32_t address, const char *url, uint32_t id, uint16_t value,
              uint32_t code);
  // Queues the filled slot (an empty one goes straight back to the free slots).
  void DesbloqueaLista(int slot);
  // Takes owner's oldest filled slot out of the queue: the slot, or -1 when none waits.
  int GetCabecera(const void *owner);
  int GetTamanioLista(int slot);
  bool GetNodo(int slot, int i, CRequestUFP &record);
  bool GetNodoCSP(int slot, int i, CRequestUFP &record) { return GetNodo(slot, i, record); }
  // Gives a taken slot back.
  void LiberaLista(int slot);
  // The identifier of the first question of owner's next filled slot; false when no
  // slot of owner waits.
  bool GetNumComuniHeader_UFP(const void *owner, uint32_t &id);
  // Filled slots not yet taken, of every owner.
  int GetTama();
  // Frees every slot owner holds (filled, taken or being filled).
  void DropOwner(const void *owner);

 private:
  enum class State { kFree, kFilling, kFilled, kTaken };
  struct Slot {
    std::unique_ptr<CListURLs> list;
    const void *owner = nullptr;
    State state = State::kFree;
  };
  CListURLs *ListLocked(int slot) KLV_REQUIRES(m_cs);
  void FreeLocked(int slot) KLV_REQUIRES(m_cs);

  CCriticalSection m_cs;
  std::vector<Slot> m_slots KLV_GUARDED_BY(m_cs);
  std::vector<int> m_free KLV_GUARDED_BY(m_cs);
  std::deque<int> m_filled KLV_GUARDED_BY(m_cs);
};

// The one queue of a process serving UFP or CSP; created by EnsureListUFP.
extern CListUFP *g_pListUFP;
// Creates g_pListUFP once (safe to call from several threads); returns it.
CListUFP *EnsureListUFP();
