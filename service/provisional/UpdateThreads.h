// Provisional starters of the update consolidation thread and the update event loop:
// they start nothing, so a test daemon never contacts an update server. The update
// client's own starters replace this file pair whole.
#pragma once

bool StartUpdates();
bool StartUpdatesEvent();
