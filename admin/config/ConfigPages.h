// The filter configuration pages: the settings of config.conf (g_Config) with their save,
// the category priority order (of the decision tables, etc/catpriority.txt) with its
// moves, and the parent-domain search settings of the URL databases.
//
// Saving checks every field before it applies any: a missing field, or a value that
// config.conf could not carry (a control character, '"' or '#', or a block-page language
// other than the seven codes), gives that field's error page and changes nothing.
// No state of their own; g_Config locks itself. A move of the priority order, and a new
// parent-domain search, are made on copies of the tables put in force in one exchange
// (admin/pages/TableChanges.h), which a reload or an update also hold from reading
// catpriority.txt to putting it in force, so that none puts back an order older than the
// move; the answer is written after it.
#pragma once

namespace klv::filter {
class CDecisionTables;
}

// Display page (template "config") with message.
void Config(char *query, int socket, const char *message);
// Saves the eight settings, stores config.conf and answers with Config. True when the
// request is to be relayed.
bool WriteConfig(char *query, int &socket);
// Display page (template "editcatpriority"); NombreCat, when given, is shown selected.
void EditCatPriority(char *query, int socket, klv::filter::CDecisionTables &tables);
// Moves a category one place up ("S..." of Ordenar) or down and stores catpriority.txt.
bool OrdenarCats(char *query, int socket, klv::filter::CDecisionTables &tables);
// Sets the parent-domain search (domain_search, domain_search_len) and answers with an
// alert.
void CGIAdvancedConfiguration(char *query, int socket, klv::filter::CDecisionTables &tables);

namespace klv::admin {
// One of the seven interface language codes, exactly as the catalogue folders are named.
bool IsInterfaceLanguage(const char *code);
}  // namespace klv::admin
