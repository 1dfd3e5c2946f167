// How the daemon's servers bind their fixed port while another holds it: BindWithRetry
// tries again every 10 s for up to 300 s (30 tries), with each server's own log lines.
// The wait between tries can be shortened (tests); each try still counts as 10 s towards
// the limit and the lines. No state of its own; runs on the caller's thread.
#pragma once

#include <functional>

namespace klv::web {

struct CBindRetry {
  const char *busy;  // logged whenever the seconds waited reach a new minute
  int busyPriority;
  // The minute taken as reported before the first try: -1 reports after the first failed
  // try too (at 10, 60, 120 ... 300 s), 0 from the first whole minute on (60 ... 300 s).
  int minuteReported;
  const char *gaveUp;  // logged (at error priority) when 300 s have passed; null: nothing
};

// Calls tryBind until it is true, sleeping waitMs after each failed try. False when the
// try at 290 s failed too. retried (may be null) tells whether a try failed first.
bool BindWithRetry(const std::function<bool()> &tryBind, const CBindRetry &how, int waitMs,
                   bool *retried = nullptr);

}  // namespace klv::web
