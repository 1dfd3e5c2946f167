// The URL pages: how a URL is categorised and the administrator's own URL lists per
// category (the user database of the decision tables, files
// "<category>{yes,not,ptn}user.edu" under files/), and the yes-list and not-list of URLs
// of an access rule (the rules of the decision tables). Every URL typed
// into them is normalised with PrepararURL; one that a list file could not carry (a
// control character, a blank or a byte outside ASCII once decoded) is refused with
// URL_INCORRECTA before it reaches a list.
//
// The action pages return whether their request is to be relayed. Each change, with all
// the URLs of its page, is made on a copy of the lists or the rules put in force in one
// exchange (admin/pages/TableChanges.h), which also writes the list files one page at a
// time; the answer is written after it. Display pages read a snapshot of the tables.
#pragma once

namespace klv::filter {
class CDecisionTables;
}

void ClasificacionURLs(char *query, int socket, const char *message,
                       klv::filter::CDecisionTables &tables);
bool GuardarClasificacionURL(char *query, int socket, klv::filter::CDecisionTables &tables);
void EditarURLsYes(char *query, int socket, const char *message,
                   klv::filter::CDecisionTables &tables);
bool AgregarURLYes(char *query, int socket, klv::filter::CDecisionTables &tables);
bool QuitarURLYes(char *query, int socket, klv::filter::CDecisionTables &tables);
void EditarURLsNot(char *query, int socket, const char *message,
                   klv::filter::CDecisionTables &tables);
bool AgregarURLNot(char *query, int socket, klv::filter::CDecisionTables &tables);
bool QuitarURLNot(char *query, int socket, klv::filter::CDecisionTables &tables);
void EditarURLsUsuario(char *query, int socket, const char *message,
                       klv::filter::CDecisionTables &tables);
bool AgregarURLUsuario(char *query, int socket, klv::filter::CDecisionTables &tables);
bool QuitarURLUsuario(char *query, int socket, klv::filter::CDecisionTables &tables);
bool QuitarAllURLsUsuario(char *query, int socket, klv::filter::CDecisionTables &tables);
