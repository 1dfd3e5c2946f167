// What Exit does besides its message: store the caches and then close the request log,
// its last flush (RunStopTasks, every call), and tell the background servers to end (the
// first call).
// Kept apart from Exit so that the stop sequence of the start-up's objects stays next
// to the start-up that created them.
#pragma once

namespace klv::daemon {

void RunStopTasks();
void EndBackgroundServers();

}  // namespace klv::daemon
