// Provisional loader of etc/authen.conf, until the authentication settings file lands:
// the five required keys (active, type, host, port, time) and the five optional ones,
// read in order and applied to the login sessions and the alias cache as they are read,
// so that start-up's fatal message holds. The real loader replaces this file pair.
#pragma once

#include "auth/groups/CacheUserAlias.h"
#include "auth/sessions/Authen.h"

// False when the file cannot be opened or a required key is missing, misnamed or has no
// (numeric) value; what earlier keys set stays applied.
bool LoadAuthen(const char *path, CAuthen &authen, CCacheUserAlias &alias);
