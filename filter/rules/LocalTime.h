// The local broken-down time of a moment, for the decision path. The C library's
// local-time conversion takes a process-wide lock on every call, so requests stamped by
// many threads would queue on it; here each thread keeps the conversion of the last
// second it asked for and converts again only when the second changes (at most once a
// second per thread). Per-thread state only: no lock.
//
// The cache assumes the time zone does not change while the process runs.
#pragma once

#include <time.h>

namespace klv::filter {

// out = the local time of t (as localtime_r gives it).
void LocalTime(time_t t, struct tm &out);

}  // namespace klv::filter
