// The user category pages: the list of the administrator's own URL categories
// (template "usercat"), adding one and deleting one.
//
// Adding puts the category into files/categoryuserex.edu, reloads the category set,
// makes room for its lists in the user URL database and gives it the lowest priority
// (etc/catpriority.txt). Deleting a category that no access rule uses merges the
// exceptions database into the general one, rewrites files/list.crp with its update
// state, rewrites categoryuserex.edu without the category, deletes its six list files
// and reads the databases and the rules anew, which it puts in force together
// (filter/rules/DecisionTables.h) while the tables in force go on deciding; a category
// in use gets a page that shows why and goes back to the list.
//
// Both hold the process-wide database-writer lock (updates/client/DatabaseWriter.h)
// for their whole change, so they never interleave with an update or a consolidation.
// New names must be valid category-file names (letters, digits, '_', '-').
// The changing pages return whether the request is replayed on the cluster members.
#pragma once

#include <string>

// message is an attribute for the page's body (onload="alert('...')"), or empty.
void EditUserCat(char *query, int socket, const char *message);
bool AddUserCat(char *query, int socket);
bool DelUserCat(char *query, int socket);

namespace klv::admin {
// The list label of category i of the set: its name, a blank and its type letters
// (C, W, B, S, R) between brackets.
std::string UserCategoryLabel(int index);
}  // namespace klv::admin
