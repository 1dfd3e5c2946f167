// The decision tables are what one decision reads together: the category set and its
// priority order, the three URL databases, the two analysers and the rule set.
// g_DecisionTables makes them change together. A decision holds its read side from its
// categorisation to its answer (never across a network exchange), and whoever puts a
// new set of tables in force (the reload, an update's package, the consolidation, the
// removal of a user category) reads and builds the new tables first and holds the write
// side only while it installs them. So every decision sees the tables of before or those
// of after, never a mixture, and the filter never stops deciding while a new set is read.
//
// The analysers are guarded by this lock alone. Every other table keeps its own lock as
// well, for the administration pages that change one table in place; those locks are
// taken after this one. Lock order: the database-writer lock (g_csDatabaseWriter), then
// this one, then the lock of any table. Not recursive: a decision takes it once.
#pragma once

#include "foundation/sync/ReadMostlyLock.h"

namespace klv::filter {

extern CReadMostlyLock g_DecisionTables;

}  // namespace klv::filter
