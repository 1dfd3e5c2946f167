// Provisional ICAP helper: the user name carried by one X-Authenticated-User (or group)
// value, as the ICAP handlers read it. The decision service takes the group lines that
// bluecoat proxies send through it. The ICAP handlers replace this file pair whole.
#pragma once

// A new text (array new; the caller deletes it) with the user name of s by its prefix:
// "WinNT://" (domain and user; the domain dropped with -remove_domain, else joined with a
// backslash; converted from UTF-8), "Radius://" and "LDAP://" (the user part), "Local://"
// (the rest); anything else is s itself. Null for a null s.
char *GetUserFromXAuthenticatedUser(const char *s);
