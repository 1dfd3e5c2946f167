#include "service/provisional/UserAlias.h"

#include <stdio.h>
#include <string.h>

CCacheUserAlias g_CacheUserAlias;

int CCacheUserAlias::GetUserAlias(const char *user, CListLDAP &, char *out, int size) {
  if (!out || size <= 0) return 0;
  out[0] = 0;
  if (!user) return 0;
  if (GetKeyVal(user, out, size) == 0) {
    snprintf(out, static_cast<size_t>(size), "%s", user);
    // Unknown users keep their own name for 300 s (the stamp is aged accordingly).
    unsigned long ttl = GetTTL();
    AddKeyVal(user, user, ttl > 300 ? ttl - 300 : 0);
  }
  return static_cast<int>(strlen(out));
}
