// The rule list pages: the ordered list of access rules (the rules of the decision tables,
// etc/kelvane.conf), moving, creating, renaming and deleting a rule, and its action (allow
// or deny). Rule names are used exactly as the query holds them and compared byte for
// byte; a name that the rule file could not carry (see IsStorableRuleName) is refused
// before a rule is created or renamed, with the NO_NOMBRE_REGLA page.
// The action pages return whether their request is to be relayed to the cluster members.
// No state of their own. Each change is made on a copy of the rules put in force in one
// exchange (admin/pages/TableChanges.h); display pages read a snapshot of the tables.
#pragma once

class CPerfiles;
namespace klv::filter {
class CDecisionTables;
}

// Display page (template "reglas"); NombreRegla, when given, is shown selected.
void Reglas(char *query, int socket, klv::filter::CDecisionTables &tables);
bool OrdenarReglas(char *query, int socket, klv::filter::CDecisionTables &tables);
bool BorrarRegla(char *query, int socket, klv::filter::CDecisionTables &tables);
// Display page of one rule (template "reglaindex").
void ModificarRegla(char *query, int socket, klv::filter::CDecisionTables &tables);
bool RuleAction(char *query, int socket, klv::filter::CDecisionTables &tables);
bool NuevaRegla(char *query, int socket, klv::filter::CDecisionTables &tables);
// Display page (template "rename") with message.
void MostrarRenombrarRegla(char *query, int socket, const char *message);
bool RenombrarRegla(char *query, int socket, klv::filter::CDecisionTables &tables);

namespace klv::admin {
// A name a rule may be given from a page: what the rule file accepts, and no '"'.
bool IsStorableRuleName(const char *name);
// Whether a rule bears exactly this name.
bool RuleExists(CPerfiles &rules, const char *name);
}  // namespace klv::admin
