/*
 * Retries a bind callback, counting each failure as 10 seconds whatever the real sleep, logging
 * for each newly reached minute and giving up after 300 counted seconds.
 */
#include "web/server/BindRetry.h"

#include <syslog.h>

#include "foundation/sync/Thread.h"

namespace klv::web {

namespace {

constexpr int kLimitSeconds = 300;
constexpr int kStepSeconds = 10;

}  // namespace

bool BindWithRetry(const std::function<bool()> &tryBind, const CBindRetry &how, int waitMs,
                   bool *retried) {
  int waited = 0, reported = how.minuteReported;
  if (retried) *retried = false;
  while (!tryBind()) {
    if (retried) *retried = true;
    klv::foundation::SleepMs(waitMs);
    waited += kStepSeconds;
    // With minuteReported 0, the first line is logged after the sixth failure, since 60 / 60 = 1 >
    // 0.
    if (waited / 60 > reported) {
      reported = waited / 60;
      syslog(how.busyPriority, "%s", how.busy);
    }
    if (waited >= kLimitSeconds) {
      if (how.gaveUp) syslog(LOG_ERR, "%s", how.gaveUp);
      return false;
    }
  }
  return true;
}

}  // namespace klv::web
