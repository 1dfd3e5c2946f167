// CDomains is a small list of Windows domain names (kept upper-cased) with a use_local
// flag, and LoadDomains/StoreDomains read and write it in the settings grammar:
//
//   use_local TRUE
//   domains
//   {
//   	CORP
//   }
//
// The daemon builds its one object, g_Domains, and hands it to the user and group
// catalogue (CacheDomains.h), which does not use it; nothing fills, loads or stores it.
// The list owns its names (new[]). Thread-safe: every operation takes m_cs.
#pragma once

#include "foundation/containers/PtrList.h"
#include "foundation/sync/CriticalSection.h"

class CDomains {
 public:
  CDomains() = default;
  ~CDomains();
  CDomains(const CDomains &) = delete;
  CDomains &operator=(const CDomains &) = delete;

  // Upper-cases name in place and keeps that very text (it must come from new[]; the
  // list takes it over).
  void Add(char *name);
  // Removes the first name equal to name without regard to case; true when found.
  bool Remove(const char *name);
  bool GetUseLocal();
  void SetUseLocal(bool useLocal);
  // Empties list (deleting its texts), then appends copies of the names in order.
  void GetDomainsList(CPtrList &list);
  // Deletes every name; use_local becomes true.
  void Clear();

 private:
  void ClearLocked() KLV_REQUIRES(m_cs);

  CCriticalSection m_cs;
  CPtrList m_names KLV_GUARDED_BY(m_cs);  // of char* (new[]), owned
  bool m_bUseLocal KLV_GUARDED_BY(m_cs) = true;
};

bool LoadDomains(const char *path, CDomains &domains);
bool StoreDomains(const char *path, CDomains &domains);

extern CDomains g_Domains;
