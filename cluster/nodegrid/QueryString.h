// Reading the fields of the administration request's query in the cluster manager:
// pairs NAME=VALUE joined by '&', values URL-encoded ('+' for a blank, %XX for a byte).
// The query is fixed by the first call of cgigetval in the process (its query argument,
// or the QUERY_STRING environment variable when it gives none); later calls search that
// same text. Single-threaded.
#pragma once

#include <string>

// The URL-decoded value of the first pair whose name equals name exactly (case-sensitive,
// whole name), as a new array (array new) the caller deletes; null when no pair has that
// name. A segment without '=' is skipped.
char *cgigetval(const char *name, const char *query);
// Decodes len characters of src into dst: '+' becomes a blank, '%' and the two characters
// after it one byte (16 × xctod(first) + xctod(second), kept to 8 bits); a '%' with fewer
// than two characters left is copied as it stands. dst needs len + 1 bytes. Returns dst,
// or null when len exceeds limit + 1.
char *unescstring(const char *src, int len, char *dst, int limit);
// The value of one escape character: a digit its value, a letter of either case its
// place in the alphabet plus 10 (A and a give 10, G gives 16), anything else 0.
int xctod(int c);

namespace klv {
namespace cluster {

// Forgets the fixed query, so that the next cgigetval fixes a new one.
void ResetCgiQuery();
// The query with the value of every field whose name holds "pass" in any letter case
// left out (the name and '=' stay), for the trace file.
std::string QueryWithoutPasswords(const std::string &query);

}  // namespace cluster
}  // namespace klv
