// The installed package files/list.crp loaded into the engine's objects, as start-up,
// the reload, the update client, the consolidation and the user-category pages load it.
// The analysers are swapped in whole under analisis_access; the category set and the URL
// databases lock themselves. The caller of a reload of the installed package holds the
// database-writer lock (DatabaseWriter.h).
#pragma once

#include <string>

class CCategorySet;
class CURLDatabaseO;

// Loads from "<dir>/list.crp" the category set (member categoryex.edu with the user
// categories of "<dir>/categoryuserex.edu"), the general URL database and the
// administrator's lists "<dir>/<name>user.edu", then swaps in fresh analysers. dir is
// the files/ folder with its trailing slash. False at the first failure.
bool LoadFilesFromCRP(const char *dir, CCategorySet &set, CURLDatabaseO &general,
                      CURLDatabaseO &user);

namespace klv::updates {
// Builds the content and URL analysers of the package (members multicrp.ana and
// multiurlcrp.ana) and swaps them in under analisis_access.
void LoadAnalysers(const std::string &package);
}  // namespace klv::updates
