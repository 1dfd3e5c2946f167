// What the settings pages share beyond the template engine: reading LANG and the fields
// of a query the way every page does, the alert messages built from catalogue keys,
// the checks that keep a value out of a settings, rule or list file it would break
// (refused values are answered before anything changes, with the error page of a missing
// one that also takes the browser back to its form: WriteCatalogueRefusal), and the
// expansion of template lines that hold page markers and list markers.
//
// A page handler that changes settings returns whether its request is to be replayed on
// the cluster members: true once every field was present and acceptable (whatever the
// change itself gave), false after an error page that changed nothing.
//
// No state; used by many workers at once.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace klv::admin {

// Size of every field buffer: GetInput copies at most 1,023 characters.
constexpr int kFieldSize = 1024;

// Marks a catalogue key that a table names, so that the content test finds it.
constexpr const char *CatalogueKey(const char *key) {
  return key;
}

// A template opened with GetLangAndOpenFile(..., false) whose checks passed: mgrHdr,
// then the page loop with edit (see RunPageLoop). Closes the file.
void ServeTemplate(FILE *file, int socket, const char *lang,
                   const std::function<void(std::string &)> &edit, bool stopOnFailure = true);
// The error page of key instead of such a template. Closes the file.
void RefuseTemplate(FILE *file, int socket, const char *lang, const char *key);

// LANG of an action page into lang (kFieldSize bytes). Without it the MANAGER_ERROR page
// in the default language is written and false returned. A code the catalogue does not
// know becomes the default language, as on the display pages.
bool ReadActionLang(const char *query, int socket, char *lang);

// The field into value (kFieldSize bytes), exactly as the query holds it; false when
// absent.
bool ReadField(const char *query, const char *name, char *value);
// The field decoded with ParseEscape. False when absent, and also when the decoded text
// would hold a NUL byte (a value that cannot be stored as it was sent).
bool ReadDecodedField(const char *query, const char *name, char *value);
// Decodes value in place as ParseEscape does; false when the result would hold a NUL.
bool DecodeInPlace(char *value);

// The catalogue text of key made into a display page's message:
// onload="alert('...')", escaped for the script string and the attribute.
std::string AlertMensaje(const char *lang, const char *key);
// The same message without the attribute around it: alert('...'), escaped so that it
// can stand inside an attribute's double quotes.
std::string AlertCallMensaje(const char *lang, const char *key);
// A whole answer that shows text in an alert and goes back in the history.
std::string AlertAndBackAnswer(const std::string &text);

// A value that a settings, rule or list file can carry: at most maxLength characters,
// no control character (below 0x20, DEL), no '"', and none of the characters of
// separators (the file's own structure characters).
bool IsStorableValue(const char *text, const char *separators, size_t maxLength);
// A number as the pages read it (strtol in base 10, no range check).
long ReadNumber(const char *text);

// One left-to-right pass over line that replaces each marker of the list by its value.
// Inserted values are never searched again, so a value that happens to hold a marker
// stays as it is.
typedef std::vector<std::pair<const char *, std::string>> MarkerList;
void ReplaceMarkers(std::string &line, const MarkerList &markers);
// The first list marker of markers (in the order given) that line holds is replaced by
// the rows its function builds: the line is written as its text before the marker, the
// rows, and its text after the marker. False when the line holds none of them.
typedef std::vector<std::pair<const char *, std::function<std::string()>>> ListMarkerList;
bool ExpandListMarker(std::string &line, const ListMarkerList &lists);

// <option value="v">v</option>, the value HTML-escaped; with selected, " selected" in the
// middle.
std::string OptionRow(const std::string &value, bool selected = false);
// <option value="http://u">http://u</option>, HTML-escaped.
std::string URLRow(const std::string &url);
// name = 'value';\n with the value script-escaped.
std::string ScriptText(const char *name, const std::string &value);

// The page of a save whose file could not be written, so that nothing was changed: the
// error page of NO_GUARDA_NADA in lang (the default language when the catalogue has no
// lang), which takes the browser back to the form. Returns
// true, as a handler whose fields were all acceptable does.
bool WriteNotSavedPage(int socket, const char *lang);

// The group cache emptied and stored at once (after changes to who belongs to which
// group: directory servers, agents, identification settings).
void ResetGroupCache();

}  // namespace klv::admin
