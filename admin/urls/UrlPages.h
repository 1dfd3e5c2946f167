// The URL pages: how a URL is categorised and the administrator's own URL lists per
// category (g_URLDatabaseUser, files "<category>{yes,not,ptn}user.edu" under files/),
// and the yes-list and not-list of URLs of an access rule (g_Perfiles). Every URL typed
// into them is normalised with PrepararURL; one that a list file could not carry (a
// control character, a blank or a byte outside ASCII once decoded) is refused with
// URL_INCORRECTA before it reaches a list.
//
// The action pages return whether their request is to be relayed. The list files are
// written one page at a time (a lock of this module); the databases and the rule set
// lock themselves.
#pragma once

void ClasificacionURLs(char *query, int socket, const char *message);
bool GuardarClasificacionURL(char *query, int socket);
void EditarURLsYes(char *query, int socket, const char *message);
bool AgregarURLYes(char *query, int socket);
bool QuitarURLYes(char *query, int socket);
void EditarURLsNot(char *query, int socket, const char *message);
bool AgregarURLNot(char *query, int socket);
bool QuitarURLNot(char *query, int socket);
void EditarURLsUsuario(char *query, int socket, const char *message);
bool AgregarURLUsuario(char *query, int socket);
bool QuitarURLUsuario(char *query, int socket);
bool QuitarAllURLsUsuario(char *query, int socket);
