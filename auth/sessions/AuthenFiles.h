// etc/authen.conf: the settings of user identification and of the authentication web
// server, read into g_Authen and the user alias cache by LoadAuthen (start-up and
// reload) and written back from them by StoreAuthen (the authentication settings page).
//
// Ten key and value pairs in a fixed order: active, type, host, port, time (required),
// UserAlias, UserAliasTimeout, EnabledClientCerts, ClientCertsLDAPField,
// EnabledUserSearch (optional). Each value is applied at once, so a failed load keeps
// what the keys before the failure set. The file is rewritten crash-safely.
#pragma once

class CAuthen;
class CCacheUserAlias;

bool LoadAuthen(const char *path, CAuthen &authen, CCacheUserAlias &alias);
// False when the file cannot be written (the old file then stays as it was).
bool StoreAuthen(const char *path, CAuthen &authen, CCacheUserAlias &alias);
