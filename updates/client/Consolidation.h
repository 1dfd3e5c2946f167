// The consolidation thread: on the update schedule of g_Updates, and only while
// incremental changes wait (the modified mark of g_State), it merges the exceptions
// database into the general one, writes the general database into files/list.crp,
// reloads the data and the rules from it and records the update state in the package.
//
// The whole run holds the database-writer lock (DatabaseWriter.h). The state saved is
// the one taken just before the merge, so it never names an action whose data missed
// the merge; the modified mark is cleared only when no action arrived since then.
#pragma once

// Creates the detached thread; false when it cannot be created.
bool StartUpdates();
void *UpdatesThread_consolida(void *);

namespace klv::updates {

// One pass of the loop without the interval sleep; true when a consolidation ran.
bool ConsolidateOnce();

}  // namespace klv::updates
