// CTareasProgramadas runs the daily tasks: shortly after midnight local time it removes
// the request logs older than the configuration's log_days and rotates debug.log. The
// looping thread wakes every hour and works on its first wake-up between 00:00 and 01:59
// of each day (at once when the daemon starts in that window). A one-shot run does the
// clean-up once and ends. One global, g_TareasProg.
//
// Thread-safety: m_cs guards the idle flag (false while a one-shot run started without
// force is under way). The threads copy the log directory before use.
#pragma once

#include <time.h>

#include "foundation/sync/CriticalSection.h"
#include "foundation/sync/ThreadSafety.h"

class CTareasProgramadas {
 public:
  CTareasProgramadas() = default;
  CTareasProgramadas(const CTareasProgramadas &) = delete;
  CTareasProgramadas &operator=(const CTareasProgramadas &) = delete;

  // Starts ServiceThread with the daemon's thread attributes. Without force, only while
  // no other one-shot run is under way (false then, nothing started). False when the
  // thread cannot be created.
  bool StartDailyTasksThread(bool runOnce, bool force);
  // The thread; its argument is the runOnce flag (a bool cast to a pointer).
  static void *ServiceThread(void *runOnce);

  // True while no one-shot run started without force is under way.
  bool IsIdle();

 private:
  void SetIdle(bool idle);

  CCriticalSection m_cs;
  bool m_idle KLV_GUARDED_BY(m_cs) = true;
};

extern CTareasProgramadas g_TareasProg;

namespace klv::updates {

// One wake-up of the daily-task thread at local time now: the clean-up is due when
// runOnce is set, or when the hour is 0 or 1 and the day of the month differs from
// rememberedDay (which is then updated). The looping run also rotates debug.log.
// Returns whether the clean-up ran.
bool RunDailyTasks(time_t now, bool runOnce, int &rememberedDay);

}  // namespace klv::updates
