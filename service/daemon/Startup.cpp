/*
 * Defines the stop tasks and ending of background servers as doing nothing.
 */
#include "service/daemon/StopTasks.h"

namespace klv::service {

void RunStopTasks() {}
void EndBackgroundServers() {}

}  // namespace klv::service
