// The user identification pages: the settings of g_Authen and of the alias cache
// (etc/authen.conf), clearing the identification caches, and the local proxy accounts
// of etc/auth.conf (g_PasswordList).
//
// Saving reads and checks all ten settings before it applies any, so a request with a
// missing or unacceptable setting (a type other than 1 to 5, a server name holding a
// control character, '"' or '#', a machine name that cannot be read for an empty one)
// changes nothing. An account name holding ':' or a control character, or a password
// holding a control character, is refused before auth.conf is touched. Passwords are
// never written into a page.
// The action pages return whether their request is to be relayed. No state of their
// own; the objects they change lock themselves.
#pragma once

// Display page (template "authen"); message is a script call such as alert('...').
void Autenticacion(char *query, int socket, const char *message);
bool GuardarAutenticacion(char *query, int socket);
bool BorrarAuthenCache(char *query, int socket);
// The account page (template "proxyauth"): accion 1 adds user:password, 2 removes user.
bool CGIProxyAuth(char *query, int socket);
