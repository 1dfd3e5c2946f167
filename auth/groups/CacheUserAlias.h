// CCacheUserAlias turns the user a proxy reports as a directory DN (or an LDAP URL
// naming a directory host and a DN) into the short login name the directory holds for
// that entry, its alias, when alias lookups are on. Answers are cached with the
// time-to-live of authen.conf (UserAliasTimeout) and kept in etc/mapping_alias.dat; a
// stale answer is served 300 s more at a time while the directory fails, and a text
// that no directory resolves becomes its own alias, cached 300 s less than a found one.
//
// Thread-safe: the cache (CCacheStrStr) locks itself for each operation; the directory
// lookup runs without a lock, and its answer is not cached when a Clear came during it.
// The flag is an atomic.
#pragma once

#include <atomic>

#include "foundation/containers/CacheStrStr.h"

class CListLDAP;

class CCacheUserAlias : public CCacheStrStr {
 public:
  // Seconds a stale answer is served again while the directory fails.
  static constexpr unsigned long kGrace = 300;

  CCacheUserAlias() = default;
  ~CCacheUserAlias() override = default;

  // 0 when alias lookups are off (buffer untouched). Otherwise the alias of user, or
  // user itself, in buffer (cut to size - 1, NUL-terminated); returns that text's length.
  int GetUserAlias(const char *user, CListLDAP &servers, char *buffer, int size);
  // The same with the login name of the entry whose attribute holds value (the value is
  // the key). Nothing in the system calls it.
  int GetUserAlias(const char *attribute, const char *value, CListLDAP &servers, char *buffer,
                   int size);
  bool GetActive() const { return m_bActive; }
  void SetActive(bool active) { m_bActive = active; }

 private:
  // lookup runs the directory query into a 256-byte buffer.
  template <typename Lookup>
  int Resolve(const char *key, Lookup lookup, char *buffer, int size);

  std::atomic<bool> m_bActive{false};
};

extern CCacheUserAlias g_CacheUserAlias;
