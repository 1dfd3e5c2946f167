// The action log (actions.log): one line for every page request of an administrator,
// written through g_ActionLog, which guards itself. No state of its own.
#pragma once

#include <stdint.h>
#include <time.h>

#include <string>

// Writes one action log line and flushes the action log; nothing for a null first
// argument. user null is written as "-".
void LogAction(const char *pathAndQuery, const char *user, uint32_t clientAddress);

namespace klv::admin {
// The action log line for the arguments at the time now: "[user] [ip] [date] [path]
// [ fields<<...]\n", fields whose name holds "pass" (any case) left out, control
// characters of every value replaced by '?', cut at 2,047 characters.
std::string ActionLogLine(const char *pathAndQuery, const char *user, uint32_t clientAddress,
                          time_t now);
}  // namespace klv::admin
