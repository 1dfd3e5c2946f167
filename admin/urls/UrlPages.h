// The URL pages: how a URL is categorised and the administrator's own URL lists per
// category (g_URLDatabaseUser, files "<category>{yes,not,ptn}user.edu" under files/),
// and the yes-list and not-list of URLs of an access rule (g_Perfiles). Every URL typed
// into them is normalised with PrepararURL; one that a list file could not carry (a
// control character, a blank or a byte outside ASCII once decoded) is refused with
// URL_INCORRECTA before it reaches a list.
//
// The action pages return whether their request is to be relayed. Each change holds the
// database-writer lock (updates/client/DatabaseWriter.h), which a reload, an update or a
// consolidation holds from reading the list files and the rule file to putting what it
// read in force, so that it never puts back a copy older than the change; it also
// writes the list files one page at a time. The answer is written after it is released.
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
