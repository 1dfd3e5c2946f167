// The daemon's start-up, reload and package loading.
//
// StartFilter loads every setting and database of the installation in a fixed order
// (its steps are listed in daemon/DESIGN.md) and starts the background threads; a
// failed step logs its message and ends the daemon through Exit(1). It runs on the main
// thread before any other thread of the daemon but the signal thread exists. The decision
// tables are read into a set of their own and put in force together before the ready
// mark; the decision service that reads them is then registered for every front end.
//
// ReloadAllConfiguration re-reads the settings and databases while workers go on deciding.
// The decision tables (the package's category set, URL databases and analysers, the
// administrator's lists, the priority order, the file types and the rules read against
// the new categories) are read first and put in force in one exchange
// (filter/rules/DecisionTables.h), only when all of them could be read: every decision
// sees the old tables or the new ones, and none passes unfiltered meanwhile. A failed step
// is logged and ends the reload; what was reloaded before it stays applied. The tables are
// reloaded under a change of the decision tables, so the reload never meets an update
// install, a consolidation or a page's change halfway; the caller must not hold one.
#pragma once

#include "filter/rules/DecisionTables.h"
#include "service/decision/DecisionService.h"

class CCategorySet;

// What start-up makes and hands to the subsystems that decide, change or show the
// decision tables: the tables and the decision service that reads them. main makes the
// daemon's one instance, which lives until the process ends; tests make their own.
struct CDaemonCore {
  klv::filter::CDecisionTables tables;
  klv::service::CDecisionService decisions{tables};
};

// 1 when every step succeeded (a failed step never returns).
int StartFilter(CDaemonCore &core);
// 1 on success, 0 on the first failure.
int ReloadAllConfiguration(klv::filter::CDecisionTables &tables);
// Appends to the priority order the categories of the set that it lacks (built-in ones
// with their texts in the priority order's languages).
void MergeCategoryPriority(CCategorySet &set, CCategorySet &priority);
