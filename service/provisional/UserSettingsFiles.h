// Provisional loaders of the user settings files that start-up and the reload read,
// until the directory, domain-controller and authentication settings classes land:
// each loads and checks its file as its format says, so that the start-up's fatal
// messages hold, and applies what the provisional classes can hold. StartUserGroups
// starts the group-cache writer. The real loaders replace this file pair whole.
#pragma once

#include "service/provisional/UserAlias.h"
#include "service/provisional/Users.h"

// etc/ldap.conf: blocks of the sixteen directory-server keys; an empty file loads. False
// when the file cannot be opened or a block is broken.
bool LoadLDAP(const char *path, CListLDAP &list);
// etc/dcserver.conf: blocks of server, port and name; an empty file loads.
bool LoadDC(const char *path, CListDCServer &list);
// etc/authen.conf: the five required keys (active, type, host, port, time) and the five
// optional ones, applied to the login sessions and the alias cache as they are read.
bool LoadAuthen(const char *path, CAuthen &authen, CCacheUserAlias &alias);
// Starts the thread that stores the group cache (and the alias cache while active)
// every 300 s; false when it cannot be created.
bool StartUserGroups();
