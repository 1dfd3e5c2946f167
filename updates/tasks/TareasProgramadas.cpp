/*
 * Runs the daily clean-up on its own thread. StartDailyTasksThread creates a detached
 * ServiceThread and, when not forced, claims the idle flag, which ServiceThread gives back when it
 * ends. Each wake-up of the thread calls RunDailyTasks, which removes old logs and, in the looping
 * run, rotates debug.log.
 */
#include "updates/tasks/TareasProgramadas.h"

#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "foundation/files/FileUtils.h"
#include "foundation/system/Clock.h"
#include "foundation/system/ProgramSettings.h"
#include "process/settings/Config.h"

CTareasProgramadas g_TareasProg;

namespace klv::updates {

bool RunDailyTasks(time_t now, bool runOnce, int &rememberedDay) {
  tm t;
  memset(&t, 0, sizeof(t));
  localtime_r(&now, &t);
  // Worked example: a wake-up at 00:30 on the 5th with rememberedDay 0 is due and stores 5; a
  // wake-up at 01:30 the same day is not due because 5 equals 5.
  bool due = runOnce || ((t.tm_hour == 0 || t.tm_hour == 1) && t.tm_mday != rememberedDay);
  if (!due) return false;
  rememberedDay = t.tm_mday;
  std::string dir = g_Config.GetLogDirectory();
  ClearOldLogFiles(now, g_Config.GetLogDays(), dir.c_str());
  if (!runOnce) RotateFile(dir.c_str(), "debug.log");
  return true;
}

}  // namespace klv::updates

void *CTareasProgramadas::ServiceThread(void *arg) {
  // The pointer argument only carries the flag: StartDailyTasksThread passes 1 for a one-shot run
  // and null for the loop.
  bool runOnce = arg != nullptr;
  int day = 0;
  for (;;) {
    klv::updates::RunDailyTasks(KlvNow(), runOnce, day);
    if (runOnce) break;
    sleep(3600);
  }
  g_TareasProg.SetIdle(true);
  return nullptr;
}

bool CTareasProgramadas::IsIdle() {
  CScopedLock lock(m_cs);
  return m_idle;
}

void CTareasProgramadas::SetIdle(bool idle) {
  CScopedLock lock(m_cs);
  m_idle = idle;
}

bool CTareasProgramadas::StartDailyTasksThread(bool runOnce, bool force) {
  if (!force) {
    CScopedLock lock(m_cs);
    if (!m_idle) return false;
    m_idle = false;
  }
  pthread_t thread;
  void *arg = runOnce ? reinterpret_cast<void *>(1) : nullptr;
  if (pthread_create(&thread, ptattr, ServiceThread, arg) != 0) {
    // Hands back the idle flag claimed above so that a later start is not refused.
    if (!force) SetIdle(true);
    return false;
  }
  // A forced run is the daemon's looping thread, which lives as long as the process.
  pthread_detach(thread);
  return true;
}
