// LogUpdates appends one line to updates.log in the log directory of the filter
// configuration: "[ <local time as asctime gives it, without its line feed> ] <msg>".
// Each call opens and closes the file; no lock (each line is one formatted write).
// A file that cannot be opened gives one system-log line and the message is lost.
#pragma once

void LogUpdates(const char *msg);
