// The fixed messages of the cluster manager in seven languages (ISO-8859-1 bytes) and
// the two small pages written without a template: the connection test result and the
// alert-and-close page. Neither page carries an HTTP header. Single-threaded.
#pragma once

#include <stdio.h>

// Message index (0 to 10) of the table of a language code: "esp", "eng", "por", "ita",
// "fra" and "eus" their own tables, "deu" the German one, any other code the English one.
// Messages 0 to 7 are onload attributes for the main page's body tag; 8 to 10 sentences.
// Null for an index outside 0 to 10.
const char *GetMessageByLang(const char *lang, int index);
// The connection test page for code 1 (accepted), 0 (no connection) or -7 (other error)
// in the run's language (g_Language); other codes give the page without a heading.
void jscriptNavigate(int code, FILE *out = stdout);
// A page that shows text in an alert and closes its window.
void messagePage(const char *text, FILE *out = stdout);

constexpr int kMessageCount = 11;
