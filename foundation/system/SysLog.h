// Opens the system log for a program. Every line the system writes goes through
// syslog(LOG_ERR, ...). When the environment variable KELVANE_LOG_STDERR is "1" the
// lines are copied to standard error too, so tests and a person at a terminal see them.
#pragma once

void KlvOpenLog(const char *ident);
