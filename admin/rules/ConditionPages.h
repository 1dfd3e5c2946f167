// The pages that edit the conditions of one access rule (the rules of the decision tables,
// filter/rules/DecisionTables.h): client addresses,
// categories and the uncategorized flag, weekdays and time windows, users, file types
// and the daily quota of hours. Each condition has a display page (Editar...) and action
// pages that change the rule and answer with that display page.
//
// Every value is checked before the rule set sees it: a rule name the rule file could
// not carry, a user or file type holding a control character or '"', a quota that is
// not wholly a positive number give the field's error page and change nothing; an
// address or time window the rule would refuse is not handed over, so no empty rule is
// left behind. The action pages return whether their request is to be relayed.
// No state of their own. Every change of a rule, however many values it touches, is made
// on a copy of the rules put in force in one exchange (admin/pages/TableChanges.h), as the
// rule pages do (RulePages.h), and the answer is written after it; display pages read a
// snapshot of the tables. The user catalogue locks itself.
#pragma once

#include <string>

namespace klv::filter {
class CDecisionTables;
}

void EditarIPs(char *query, int socket, const char *message, klv::filter::CDecisionTables &tables);
bool AgregarIPs(char *query, int socket, klv::filter::CDecisionTables &tables);
bool QuitarIPs(char *query, int socket, klv::filter::CDecisionTables &tables);
void EditarCategorias(char *query, int socket, klv::filter::CDecisionTables &tables);
bool GuardarCategoria(char *query, int socket, klv::filter::CDecisionTables &tables);
void EditarDiasHoras(char *query, int socket, klv::filter::CDecisionTables &tables);
bool GuardarDia(char *query, int socket, klv::filter::CDecisionTables &tables);
bool AgregarIntervaloHoras(char *query, int socket, klv::filter::CDecisionTables &tables);
bool QuitarIntervaloHoras(char *query, int socket, klv::filter::CDecisionTables &tables);
void EditarUsuarios(char *query, int socket, klv::filter::CDecisionTables &tables);
bool AgregarUsuario(char *query, int socket, klv::filter::CDecisionTables &tables);
bool QuitarUsuario(char *query, int socket, klv::filter::CDecisionTables &tables);
// Reads the user catalogue again from its source, then shows the user page.
void RefrescarUsuarios(char *query, int socket, klv::filter::CDecisionTables &tables);
void EditarFicheros(char *query, int socket, klv::filter::CDecisionTables &tables);
bool GuardarFichero(char *query, int socket, klv::filter::CDecisionTables &tables);
void EditarHoraMaxima(char *query, int socket, const char *message,
                      klv::filter::CDecisionTables &tables);
bool GuardarHoraMaxima(char *query, int socket, klv::filter::CDecisionTables &tables);
bool EliminarHoraMaxima(char *query, int socket, klv::filter::CDecisionTables &tables);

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
