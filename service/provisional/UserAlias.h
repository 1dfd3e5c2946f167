// Provisional user alias cache (g_CacheUserAlias): the on/off switch and time-to-live of
// authen.conf and the cache file mapping_alias.dat (the string cache's own format).
// Without directory lookups the alias of a user is the user name itself, cached for
// 300 s as when no directory knows the user. The real class replaces this file pair.
// Thread-safe: the switch is atomic; the cache locks itself.
#pragma once

#include <atomic>

#include "foundation/containers/CacheStrStr.h"

class CListLDAP;

class CCacheUserAlias : public CCacheStrStr {
 public:
  CCacheUserAlias() = default;
  bool GetActive() const { return m_active.load(); }
  void SetActive(bool on) { m_active = on; }
  // The alias of user into out (size bytes): the user itself while no directory lookup
  // exists; its length.
  int GetUserAlias(const char *user, CListLDAP &servers, char *out, int size);

 private:
  std::atomic<bool> m_active{false};
};

extern CCacheUserAlias g_CacheUserAlias;
