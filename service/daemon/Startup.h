// The daemon's start-up, reload and package loading.
//
// StartFilter loads every setting and database of the installation in a fixed order
// (its steps are listed in service/DESIGN.md) and starts the background threads; a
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
class CURLDatabaseO;
class CSocketThreadPool;

// 1 when every step succeeded (a failed step never returns).
int StartFilter();
// 1 on success, 0 on the first failure.
int ReloadAllConfiguration();
// Loads from "<dir>/list.crp" the category set (member categoryex.edu with the user
// categories of "<dir>/categoryuserex.edu"), the general URL database and the
// administrator's lists "<dir>/<name>user.edu", then swaps in fresh analysers. dir is
// the files/ folder with its trailing slash. False at the first failure.
bool LoadFilesFromCRP(const char *dir, CCategorySet &set, CURLDatabaseO &general,
                      CURLDatabaseO &user);
// Appends to the priority order the categories of the set that it lacks (built-in ones
// with their texts in the priority order's languages).
void MergeCategoryPriority(CCategorySet &set, CCategorySet &priority);

// The log server, created by StartFilter; null before.
extern CSocketThreadPool *g_pLogThreadPool;
