// Page templates and the output every page shares. A page template is the file
// "<installation>/manager/plantillas/<name>.htm", streamed line by line: "$TR_<key>$"
// markers become catalogue texts of the page's language (g_clIdioma), then "$LANG$" and
// the page's own "$NAME$" markers become its values. mgrHdr starts every template page
// (no Content-Length: the page ends when the connection closes); mgrErr frames every
// error page.
//
// The administration server and the authentication server both write their pages so.
// Values put into pages are escaped by the page: the foundation's HtmlEscape for HTML and
// ScriptEscape for single-quoted script strings, AlertText and AlertAttribute for
// onload="alert('...')".
// No state of their own; many workers expand templates at the same time.
#pragma once

#include <stdio.h>

#include <functional>
#include <string>

#include "foundation/text/WebEscape.h"

class CIdioma;

extern const char mgrHdr[];

// Writes the error page holding message (cut so that the page fits 5,000 bytes; the
// Content-Length always matches the body sent).
void WriteErrorPage(int socket, const char *message);

// Reads LANG into lang (1,024 bytes). Without it writes the MANAGER_ERROR page in the
// default language and returns null. An unknown code is replaced in lang by the default
// language; then the template opens: mgrHdr is written and the file returned; or the
// NO_PLANTILLA_HTM page (in lang) is written and null returned. The caller fcloses.
// A page that must still check its fields before answering passes writeHeader false and
// writes mgrHdr itself once they are good, so that an error page stays the only answer.
FILE *GetLangAndOpenFile(char *query, int socket, const char *name, char *lang,
                         bool writeHeader = true);
// The next whole line of the template with its "$TR_...$" markers translated (the line
// feed kept); null at the end of the file, also for a last line without line feed.
// The caller frees the line with delete[].
char *GetTranslatedLine(FILE *file, const char *lang, CIdioma &catalogue, const char *prefix);
// Replaces every occurrence of marker by value, returning a new[] line and freeing the
// old one; when value itself holds the marker the line comes back unchanged.
char *ReplaceInLine(char *line, const char *marker, const char *value);

namespace klv::web {

// The text for alert('...') inside an onload attribute: script-escaped, and its '"' and
// '&' as character references.
std::string AlertText(const std::string &text);
// onload="alert('...')" with the message script-escaped and its double quotes as &quot;.
std::string AlertAttribute(const std::string &message);
// Replaces every occurrence of marker by value (nothing when value holds the marker).
void ReplaceAll(std::string &line, const char *marker, const std::string &value);
// The catalogue message used as a format with one "%s": its first "%s" replaced by arg
// literally (no other conversion is read).
std::string FormatWithOne(const char *format, const std::string &arg);
// Writes text to the socket; false when the write failed.
bool WriteText(int socket, const std::string &text);
// Writes the error page holding the catalogue text of key in lang.
void WriteCatalogueError(int socket, const char *lang, const char *key);
// The answer to a field that is there but whose value the page refuses, most often one
// its file cannot hold (a quote, a line end, one of the file's own structure characters):
// the error page holding message, as a missing field gets (a client that reads the
// answers sees the same refusal), whose script shows the message in an alert and takes
// the browser back to the page the value was typed in.
void WriteRefusalPage(int socket, std::string message);
// That page with the catalogue text of key in lang.
void WriteCatalogueRefusal(int socket, const char *lang, const char *key);
// The path of a template: "<installation>/manager/plantillas/<name>.htm".
std::string TemplatePath(const char *name);

// Streams an open template: each translated line gets "$LANG$" and the replacements
// done by edit (may be null), and is written; stops at the first failed write when
// stopOnFailure. The history script of a living CHistoryEntry (HistoryEntry.h) goes in
// just before the first "</head>". Closes the file.
void RunPageLoop(FILE *file, int socket, const char *lang,
                 const std::function<void(std::string &)> &edit, bool stopOnFailure = true);

}  // namespace klv::web
