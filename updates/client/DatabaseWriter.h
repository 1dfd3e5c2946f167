// The process-wide database-writer lock. Every rewrite of files/list.crp takes it for
// its whole length: the installation of a downloaded package, the whole consolidation
// run, the update state's save into the package and the user-category pages' rewrites.
// They all go through the same "<path>.tmp" file, so two at once would lose or corrupt
// the package. A package's download is not under it (downloads have a lock of their own,
// taken before this one), so that no administration page waits for the network. The
// update client applies the server's actions and records their ids under it, so that
// none of these runs between an action and its id. It is held across database reloads,
// so no lock of the URL databases, the category sets or the rules may be held while
// taking it (it is always the outer lock).
#pragma once

#include "foundation/sync/CriticalSection.h"

extern CCriticalSection g_csDatabaseWriter;
