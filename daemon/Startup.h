// The daemon's start-up, reload and package loading.
//
// StartFilter loads every setting and database of the installation in a fixed order
// (its steps are listed in daemon/DESIGN.md) and starts the background threads; a
// failed step logs its message and ends the daemon through Exit(1). It runs on the main
// thread before any other thread of the daemon but the signal thread exists.
//
// ReloadAllConfiguration re-reads the settings and databases in place while workers go
// on deciding; while the databases are reloaded the ready mark is off and requests pass
// unfiltered. A failed step is logged and ends the reload; what was reloaded before it
// stays applied. The databases, the priority order and the rules are reloaded under the
// database-writer lock (updates/client/DatabaseWriter.h), so the reload never meets an
// update install or a consolidation halfway; the caller must not hold that lock.
#pragma once

class CCategorySet;

// 1 when every step succeeded (a failed step never returns).
int StartFilter();
// 1 on success, 0 on the first failure.
int ReloadAllConfiguration();
// Appends to the priority order the categories of the set that it lacks (built-in ones
// with their texts in the priority order's languages).
void MergeCategoryPriority(CCategorySet &set, CCategorySet &priority);
