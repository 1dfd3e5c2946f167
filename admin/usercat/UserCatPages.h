// The user category pages: the list of the administrator's own URL categories
// (template "usercat"), adding one and deleting one.
//
// Adding puts the category into files/categoryuserex.edu, reads the category set anew,
// makes room for its lists in a copy of the user URL database and gives it the lowest
// priority in a copy of the priority order (etc/catpriority.txt). Deleting a category
// that no access rule uses merges the exceptions database into a copy of the general
// one, rewrites files/list.crp from it with its update state, rewrites
// categoryuserex.edu without the category, deletes its six list files and reads the
// databases and the rules anew. Either puts its new tables in force in one exchange
// (filter/rules/DecisionTables.h) while the tables in force go on deciding until then; a
// category in use gets a page that shows why and goes back to the list.
//
// Both hold a change of the decision tables for their whole run, so they never interleave
// with an update, a consolidation or another page's change.
// New names must be valid category-file names (letters, digits, '_', '-').
// The changing pages return whether the request is replayed on the cluster members.
#pragma once

#include <string>

class CCategorySet;
namespace klv::filter {
class CDecisionTables;
}

// message is an attribute for the page's body (onload="alert('...')"), or empty.
void EditUserCat(char *query, int socket, const char *message,
                 klv::filter::CDecisionTables &tables);
bool AddUserCat(char *query, int socket, klv::filter::CDecisionTables &tables);
bool DelUserCat(char *query, int socket, klv::filter::CDecisionTables &tables);

namespace klv::admin {
// The list label of category i of categories: its name, a blank and its type letters
// (C, W, B, S, R) between brackets.
std::string UserCategoryLabel(const CCategorySet &categories, int index);
}  // namespace klv::admin
