// Provisional: what the update client, the consolidation and the log server need of two
// services that other parts of the daemon provide and that are not built yet: the
// database loader of start-up and the administrator profiles' check of a reports
// account. Each function stands for exactly one specified operation (named beside it);
// when the real one is in the tree the call sites call it instead and this file goes.
// The test setter stands in for the profiles file meanwhile. Thread-safe: the account is
// guarded by one lock of this file.
#pragma once

#include <string>
#include <vector>

class CCategorySet;
class CURLDatabaseO;

// LoadFilesFromCRP(directory, set, general, user) of start-up: the category set (member
// categoryex.edu plus the file categoryuserex.edu in the directory), the general URL
// database of "<directory>/list.crp" and the administrator's lists "<directory>/%suser.edu".
bool LoadFilesFromCRP(const char *directory, CCategorySet &set, CURLDatabaseO &general,
                      CURLDatabaseO &user);

namespace klv::provisional {

// g_ProfileManager.CheckUserInProfile(user, password, "Reports_operator").
bool CheckReportsAccount(const char *user, const char *password);
// The one reports account the check accepts until the profiles are in the tree.
void SetReportsAccount(const std::string &user, const std::string &password);

}  // namespace klv::provisional
