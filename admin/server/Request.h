// The pieces of the administration web server's request handling that every page
// shares: the fixed answers, reading query fields, splitting the request line, and the
// action log (actions.log) of administrators' page requests.
// No state of their own; LogAction writes through g_ActionLog, which guards itself.
#pragma once

#include <stdint.h>

#include <string>

// The fixed answers, byte for byte.
extern const char kAnswer401[];
extern const char kAnswer403[];
extern const char kAnswer404[];
extern const char kAnswer500[];

// Finds the field "name=" that stands at the start of the query or right after '&' or
// '?', and copies its value (up to the next '&' or the end, at most 1,023 characters,
// not unescaped) into value, which holds 1,024 bytes. False, value untouched, when no
// such field exists. The first acceptable field wins.
bool GetInput(const char *query, const char *name, char *value);
// Ends the method at the first blank and the path at the second blank of text, in
// place; false when either blank is missing.
bool Parse(char *text, char **method, char **path);
// Dotted-decimal form of an address in network byte order; returns its length.
int LongToIp(uint32_t addressInNetworkOrder, char *text);
// Writes one action log line and flushes the action log; nothing for a null first
// argument. user null is written as "-".
void LogAction(const char *pathAndQuery, const char *user, uint32_t clientAddress);

namespace klv::admin {
// The action log line for the arguments at the time now: "[user] [ip] [date] [path]
// [ fields<<...]\n", fields whose name holds "pass" (any case) left out, control
// characters of every value replaced by '?', cut at 2,047 characters.
std::string ActionLogLine(const char *pathAndQuery, const char *user, uint32_t clientAddress,
                          time_t now);
// The text begins with prefix, ignoring case.
bool StartsWithNoCase(const char *text, const char *prefix);
}  // namespace klv::admin
