// Loaders and writers of the category files:
//  - member "categoryex.edu" of the URL package (built-in categories: names, languages,
//    texts, types), read by LoadCategorySetExFromCRP together with
//  - files/categoryuserex.edu (user categories: names and types), read by
//    LoadCategorySetUserEx and rewritten by AppendUserCatEx / EraseUserCatEx;
//  - etc/catpriority.txt (priority order with texts, columns of 31 characters), read by
//    LoadCategorySet and written by StoreCatPriority.
//
// Every loader builds a fresh set and installs it into the caller's set with
// CCategorySet::Swap only when the whole load succeeded: a failed load leaves the
// caller's set exactly as it was, and readers never see a half-filled table.
// Category names are checked with CCategorySet::IsValidName: a loader skips (and logs)
// a category with a refused name; the writers refuse to write one. Sets are limited to
// 128 categories (kMaxCategories) and kMaxLanguages languages.
// Every rewrite goes through a temporary file renamed over the old one.
// The functions take no lock of their own; set operations lock the set.
#pragma once

#include "filter/categories/CategorySet.h"

namespace klv::filter {

// Most languages a category file may declare.
const int kMaxLanguages = 64;

}  // namespace klv::filter
// Built-in categories from member of package, then the user categories of userFile.
// False when userFile fails to load, the package cannot be opened, or the member is
// missing, incomplete or breaks the grammar (logged).
bool LoadCategorySetExFromCRP(const char *package, const char *member, const char *userFile,
                              CCategorySet &set);
// User categories (one language: the names). True for a null path, set untouched; false
// when the file is missing or breaks the grammar.
bool LoadCategorySetUserEx(const char *path, CCategorySet &set);
// Rewrites the user-category file with the set's user categories (its last U entries)
// and then the new category, whose types are the letters C, W, B, S, R found in types.
// False for a refused name or when the file cannot be written.
bool AppendUserCatEx(const CCategorySet &set, const char *name, const char *types,
                     const char *path);
// Rewrites the user-category file with the set's user categories except the entry at
// index. False when the file cannot be written.
bool EraseUserCatEx(const CCategorySet &set, int index, const char *path);
// Reads a catpriority.txt file (plain or keyed) and, when userNames is given, appends
// its names (one token each) as user categories. False on any error, set untouched.
bool LoadCategorySet(const char *path, const char *userNames, CCategorySet &set);
// Writes the set in the catpriority.txt layout as plain text. False for a null path,
// a text that cannot be laid out (blank or control character), or a failed write.
// Calls run one at a time in the process (reading the set and writing the file), so
// the file always ends up holding the set as the last caller read it.
bool StoreCatPriority(const char *path, const CCategorySet &set);
// Older forms: a plain list of the user-category names except the one at index, and a
// catpriority-style member of a package (every category gets the type content).
bool EraseUserCat(const CCategorySet &set, int index, const char *path);
bool LoadCategorySetFromCRP(const char *package, const char *member, const char *userNames,
                            CCategorySet &set);
