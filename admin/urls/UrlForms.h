// The URL texts of the URL pages: the normalised form an administrator's URL takes in
// the URL lists (PrepararURL), the encoded list of URLs that the classification page
// sends in one field, and what a list file can carry.
// Pure functions on the caller's texts; no state.
#pragma once

#include <string>
#include <vector>

// Normalises a URL typed by an administrator: host and path, and with full also ";"
// parameters and "?" query (a '?' without query stays), lower-cased and decoded, at most
// 1,023 characters; scheme, user, password, port and fragment are dropped. out (1,024
// bytes) may be url itself. False when the text is no usable URL key.
bool PrepararURL(char *url, char *out, bool full);

namespace klv::admin {

// The URLs of the classification page's URL field: the field's value decoded is itself
// a query of the numbered fields ClasURL0, ClasURL1, ... (read up to the first number
// missing), each decoded once more. A URL whose decoding would hold a NUL byte comes out
// empty (no URL).
std::vector<std::string> ReadClasURLList(const char *value);
// Whether a normalised URL can be a line of a URL list file: printable ASCII without
// blanks (the list reader cuts a line at the first other byte).
bool IsListableURL(const char *url);

}  // namespace klv::admin
