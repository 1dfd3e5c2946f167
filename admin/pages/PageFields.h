// What the pages of accounts, updates, user categories, blocking, Skype and system
// maintenance share beyond the template engine: reading LANG and the fields of a query
// the way every page reads them, numbers with the pages' strtol semantics, the rows of
// list markers, and whole answers that carry their own Content-Length.
//
// A page that changes settings checks every field before it changes anything, so an
// error page is the only answer and nothing is stored; its handler then returns false
// and the request is not replayed on the cluster members.
//
// No state; many workers use these at once. The helpers live in their own namespace,
// klv::admin::fields.
#pragma once

#include <string>

namespace klv::admin::fields {

// Size of every field buffer: GetInput copies at most 1,023 characters.
constexpr int kFieldSize = 1024;

// LANG into lang (kFieldSize bytes). Without it writes the MANAGER_ERROR page in the
// default language and returns false. A code the catalogue does not know becomes the
// default language, as on the template pages.
bool ReadLang(const char *query, int socket, char *lang);
// The field exactly as the query holds it, into value (kFieldSize bytes); false when
// absent.
bool ReadField(const char *query, const char *name, char *value);
// The field decoded once ('+' a blank, %XX a byte). False when absent, and when the
// decoded text would hold a NUL byte (%00, or a '%' not followed by two hex digits that
// decode to something else), which could not be stored as it was sent.
bool ReadDecodedField(const char *query, const char *name, char *value);
// Decodes value in place as above; false (value unchanged) when the result would hold
// a NUL byte.
bool DecodeInPlace(char *value);

// A number as the pages read it: base-10 strtol semantics (a text that is no number
// reads 0). False when the value does not fit an int.
bool ParseNumber(const char *text, int &out);
// The page of a save whose file could not be written, so nothing was changed: as
// klv::admin::WriteNotSavedPage (PageForms.h), for the pages that read with these helpers.
bool WriteNotSavedPage(int socket, const char *lang);

// When line holds marker: the line becomes its text before the marker, rows, and its
// text after the marker; true. False, line unchanged, when the marker is absent.
bool ExpandListMarker(std::string &line, const char *marker, const std::string &rows);
// <option value="value">text</option>\n with both HTML-escaped.
std::string OptionRow(const std::string &value, const std::string &text);

// A whole answer: "HTTP/1.0 200 OK" with no-cache headers, the body's Content-Length and
// the body.
std::string NoCacheAnswer(const std::string &body);

}  // namespace klv::admin::fields
