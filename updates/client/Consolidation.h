// The consolidation thread: on the update schedule of g_Updates, and only while
// incremental changes wait (the modified mark of g_State), it merges the exceptions
// database into a copy of the general one, writes the merge into files/list.crp, reads
// the data and the rules back from it and records the update state in the package; the
// tables read, with new, empty exceptions, go into force in one exchange
// (filter/rules/DecisionTables.h). Until then decisions look in the general database and
// the exceptions in force, which together hold what the merge holds.
//
// The whole run holds a change of the decision tables. The state saved is the one taken
// just before the merge, so it never names an action whose data missed the merge; the
// modified mark is cleared only when no action arrived since then.
#pragma once

#include <memory>

class CURLDatabaseO;
namespace klv::filter {
class CDecisionTables;
}

// Creates the detached thread on tables (which outlive it); false when it cannot be
// created.
bool StartUpdates(klv::filter::CDecisionTables &tables);
void *UpdatesThread_consolida(void *tables);

namespace klv::updates {

// One pass of the loop without the interval sleep; true when a consolidation ran.
bool ConsolidateOnce(klv::filter::CDecisionTables &tables);
// A new database holding general with exceptions merged into it (an entry of one list
// kills an equal entry of the opposite list); neither is changed. Null when memory runs
// out.
std::unique_ptr<CURLDatabaseO> MergedDatabase(const CURLDatabaseO &general,
                                              const CURLDatabaseO &exceptions);

}  // namespace klv::updates
