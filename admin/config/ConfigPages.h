// The filter configuration pages: the settings of config.conf (g_Config) with their save,
// the category priority order (g_CategorySetPri, etc/catpriority.txt) with its moves, and
// the parent-domain search settings of the URL databases.
//
// Saving checks every field before it applies any: a missing field, or a value that
// config.conf could not carry (a control character, '"' or '#', or a block-page language
// other than the seven codes), gives that field's error page and changes nothing.
// No state of their own; g_Config, the category sets and the URL lists lock themselves,
// and StoreCatPriority serialises every writer of catpriority.txt. A move of the priority
// order holds the database-writer lock (updates/client/DatabaseWriter.h), which a reload
// or an update holds from reading catpriority.txt to putting it in force, so that none
// puts back an order older than the move; the answer is written after it is released.
#pragma once

// Display page (template "config") with message.
void Config(char *query, int socket, const char *message);
// Saves the eight settings, stores config.conf and answers with Config. True when the
// request is to be relayed.
bool WriteConfig(char *query, int &socket);
// Display page (template "editcatpriority"); NombreCat, when given, is shown selected.
void EditCatPriority(char *query, int socket);
// Moves a category one place up ("S..." of Ordenar) or down and stores catpriority.txt.
bool OrdenarCats(char *query, int socket);
// Sets the parent-domain search (domain_search, domain_search_len) and answers with an
// alert.
void CGIAdvancedConfiguration(char *query, int socket);

namespace klv::admin {
// One of the seven interface language codes, exactly as the catalogue folders are named.
bool IsInterfaceLanguage(const char *code);
}  // namespace klv::admin
