#include "auth/groups/CacheUserAlias.h"

#include <stdint.h>
#include <string.h>

#include "auth/directory/ListLDAP.h"
#include "foundation/system/Clock.h"

CCacheUserAlias g_CacheUserAlias;

namespace {

int CopyCut(const char *text, char *buffer, int size) {
  size_t n = strlen(text);
  if (size <= 0) return 0;
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  memcpy(buffer, text, n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

}  // namespace

template <typename Lookup>
int CCacheUserAlias::Resolve(const char *key, Lookup lookup, char *buffer, int size) {
  if (!m_bActive) return 0;
  if (!buffer || size <= 0) return 0;
  // An empty text has nothing to resolve and is not worth a line of the cache file.
  if (!key || !*key) {
    buffer[0] = '\0';
    return 0;
  }
  char alias[256];
  if (GetKeyVal(key, alias, sizeof(alias)) > 0) return CopyCut(alias, buffer, size);

  // Taken before the lookup: a Clear during it keeps the answer out of the cache.
  const uint64_t clears = ClearCount();
  // Grace: a stale entry serves 300 s more while the directory is asked.
  int64_t ttl = static_cast<int64_t>(GetTTL());
  int64_t now = static_cast<int64_t>(KlvNow());
  int64_t revived = ttl >= static_cast<int64_t>(kGrace) ? now - ttl + kGrace : now;
  bool existed = SetKeyTime(key, static_cast<unsigned long>(revived < 0 ? 0 : revived));

  if (lookup(alias)) {
    AddKeyVal(key, alias, 0, clears);
    return CopyCut(alias, buffer, size);
  }
  if (existed && GetKeyVal(key, alias, sizeof(alias)) > 0) return CopyCut(alias, buffer, size);
  AddKeyVal(key, key, kGrace, clears);
  return CopyCut(key, buffer, size);
}

int CCacheUserAlias::GetUserAlias(const char *user, CListLDAP &servers, char *buffer, int size) {
  return Resolve(
      user, [&](char *alias) { return user && *user && servers.GetUserAlias(user, alias, 256); },
      buffer, size);
}

int CCacheUserAlias::GetUserAlias(const char *attribute, const char *value, CListLDAP &servers,
                                  char *buffer, int size) {
  return Resolve(
      value,
      [&](char *alias) {
        return value && *value && servers.GetUserAliasAttribute(attribute, value, alias, 256);
      },
      buffer, size);
}
