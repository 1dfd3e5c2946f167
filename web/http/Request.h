// What the two web servers share in reading a request: reading query fields, splitting
// the request line, telling its method and the dotted form of a client address. No state
// of their own.
#pragma once

#include <stdint.h>

// Finds the field "name=" that stands at the start of the query or right after '&' or
// '?' (the first such field wins) and returns where its value begins, running to the
// end of the query; nullptr when there is none.
const char *FindInput(const char *query, const char *name);
// Finds the field as FindInput does, and copies its value (up to the next '&' or the end, at most
// 1,023 characters, not unescaped) into value, which holds 1,024 bytes. False, value untouched,
// when no such field exists.
bool GetInput(const char *query, const char *name, char *value);
// Ends the method at the first blank and the path at the second blank of text, in
// place; false when either blank is missing.
bool Parse(char *text, char **method, char **path);
// Dotted-decimal form of an address in network byte order; returns its length.
int LongToIp(uint32_t addressInNetworkOrder, char *text);

namespace klv::web {
// The text begins with prefix, ignoring case.
bool StartsWithNoCase(const char *text, const char *prefix);

// The methods the web servers tell apart; any other word is kOther.
enum class Method { kGet, kHead, kPost, kOther };
// The method of a request line's first word (as Parse ends it): the whole word, ignoring
// case, so that neither "HEADER" nor "GETX" passes for a method the server serves.
Method MethodOf(const char *word);
}  // namespace klv::web
