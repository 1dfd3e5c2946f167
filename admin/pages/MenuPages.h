// The administration pages around the menu: the menu frames (the cluster button follows
// the cluster flag), the plain template pages (an unknown page name and "contactenos"),
// the counters page and the flush of the request log. No state of their own.
#pragma once

// The template of an unknown page name (and "contactenos") with only the translation
// markers and "$LANG$" replaced.
void TextoHtml(char *query, int socket, const char *name);
// The menu frames.
void Menu(char *query, int socket);
void Menusup(char *query, int socket);
// The counters page: id 1 → "1", 2 → requests seen, else requests blocked.
void Estadisticas(char *query, int socket);
// Flushes the request log and answers with an alert of TR_COMUN9.
void CGIFlushLogs(char *query, int socket);
