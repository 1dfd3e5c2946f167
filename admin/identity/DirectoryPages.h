// The group pickers of an access rule (the rules of the decision tables and the group catalogue
// g_CacheDomains) and the directory-server pages (g_LDAPServers, etc/ldap.conf): list,
// order, delete, the server form, a new server, its save and its bind password.
//
// Saving a server checks every setting before it changes anything: a value that
// ldap.conf could not carry (a control character, '"' or '#', a line too long for the
// settings parser) gives that setting's error page, as a missing one does. A change of
// the list empties the group cache. The bind password is never written into a page;
// only the password page changes it, and only when the old one is given.
// A save of a server that another page deleted since it was read changes nothing and
// answers NO_LDAPSERVER. A change of a rule's groups is made on a copy of the rules put
// in force in one exchange, as the rule pages do (RulePages.h).
// The action pages return whether their request is to be relayed. No state of their
// own; the server list, the rule set and the caches lock themselves.
#pragma once

namespace klv::filter {
class CDecisionTables;
}

void EditarGrupos(char *query, int socket, klv::filter::CDecisionTables &tables);
bool AgregarGrupo(char *query, int socket, klv::filter::CDecisionTables &tables);
bool QuitarGrupo(char *query, int socket, klv::filter::CDecisionTables &tables);
// Reads the group catalogue again from its source, then shows the group page.
void RefrescarGrupos(char *query, int socket, klv::filter::CDecisionTables &tables);

// Display page (template "ldapservers") with message.
void LDAPServers(char *query, int socket, const char *message);
bool SortLDAPServer(char *query, int socket);
bool DelLDAPServer(char *query, int socket);
// The server form (template "ldap") of the server LDAPServer names, with outcome nError.
void ModifyLDAPServer(char *query, int socket, int nError);
// The form of a new server; the server is added to the list in memory only.
void NewLDAPServer(char *query, int socket);
bool GuardarLDAP(char *query, int socket);
void EditLDAPPassword(char *query, int socket);
void NewLDAPPassword(char *query, int socket);
// Reads its fields from a GET query or a POST body alike.
bool SaveLDAPPassword(char *query, int socket);
