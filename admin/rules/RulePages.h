// The rule list pages: the ordered list of access rules (g_Perfiles, etc/kelvane.conf),
// moving, creating, renaming and deleting a rule, and its action (allow or deny). Rule
// names are used exactly as the query holds them and compared byte for byte; a name that
// the rule file could not carry (see IsStorableRuleName) is refused before a rule is
// created or renamed, with the NO_NOMBRE_REGLA page.
// The action pages return whether their request is to be relayed to the cluster members.
// No state of their own; the rule set locks itself for each operation. Each change also
// holds the database-writer lock (updates/client/DatabaseWriter.h), which a reload, an
// update or a consolidation holds from reading the rule file to putting the rules it
// read in force, so that none puts back rules older than the change; the answer is
// written after it is released.
#pragma once

class CPerfiles;

// Display page (template "reglas"); NombreRegla, when given, is shown selected.
void Reglas(char *query, int socket);
bool OrdenarReglas(char *query, int socket);
bool BorrarRegla(char *query, int socket);
// Display page of one rule (template "reglaindex").
void ModificarRegla(char *query, int socket);
bool RuleAction(char *query, int socket);
bool NuevaRegla(char *query, int socket);
// Display page (template "rename") with message.
void MostrarRenombrarRegla(char *query, int socket, const char *message);
bool RenombrarRegla(char *query, int socket);

namespace klv::admin {
// A name a rule may be given from a page: what the rule file accepts, and no '"'.
bool IsStorableRuleName(const char *name);
// Whether a rule bears exactly this name.
bool RuleExists(CPerfiles &rules, const char *name);
}  // namespace klv::admin
