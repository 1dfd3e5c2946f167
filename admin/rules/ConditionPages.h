// The pages that edit the conditions of one access rule (g_Perfiles): client addresses,
// categories and the uncategorized flag, weekdays and time windows, users, file types
// and the daily quota of hours. Each condition has a display page (Editar...) and action
// pages that change the rule and answer with that display page.
//
// Every value is checked before the rule set sees it: a rule name the rule file could
// not carry, a user or file type holding a control character or '"', a quota that is
// not wholly a positive number give the field's error page and change nothing; an
// address or time window the rule would refuse is not handed over, so no empty rule is
// left behind. The action pages return whether their request is to be relayed.
// No state of their own; the rule set, the category set and the user catalogue lock
// themselves. Each change of a rule also holds the database-writer lock
// (updates/client/DatabaseWriter.h), as the rule pages do (RulePages.h), and the answer
// is written after it is released.
#pragma once

#include <string>

void EditarIPs(char *query, int socket, const char *message);
bool AgregarIPs(char *query, int socket);
bool QuitarIPs(char *query, int socket);
void EditarCategorias(char *query, int socket);
bool GuardarCategoria(char *query, int socket);
void EditarDiasHoras(char *query, int socket);
bool GuardarDia(char *query, int socket);
bool AgregarIntervaloHoras(char *query, int socket);
bool QuitarIntervaloHoras(char *query, int socket);
void EditarUsuarios(char *query, int socket);
bool AgregarUsuario(char *query, int socket);
bool QuitarUsuario(char *query, int socket);
// Reads the user catalogue again from its source, then shows the user page.
void RefrescarUsuarios(char *query, int socket);
void EditarFicheros(char *query, int socket);
bool GuardarFichero(char *query, int socket);
void EditarHoraMaxima(char *query, int socket, const char *message);
bool GuardarHoraMaxima(char *query, int socket);
bool EliminarHoraMaxima(char *query, int socket);

namespace klv::admin {
// A daily quota as the rule file keeps it: digits with at most one '.', at least one
// digit, and greater than 0.
bool IsQuotaText(const char *text);
// The two-list pickers keep names in this order: case-insensitive, equal but for case
// counts as one.
struct CaseInsensitiveLess {
  bool operator()(const std::string &a, const std::string &b) const;
};
}  // namespace klv::admin
