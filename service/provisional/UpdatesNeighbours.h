// Provisional: what the update client, the consolidation and the log server need of two
// services that other parts of the daemon provide and that are not built yet: the
// administrator profiles' check of a reports account (start-up's LoadFilesFromCRP is in
// service/daemon/Startup.h, included here for the update client). Each function stands
// for exactly one specified operation (named beside it); when the real one is in the tree
// the call sites call it instead and this file goes.
// AddAuthException waits for the provisional user services (which still define a
// g_Authen of their own beside the real login sessions) to leave the tree.
// The test setter stands in for the profiles file meanwhile. Thread-safe: the account is
// guarded by one lock of this file.
#pragma once

#include <string>
#include <vector>

#include "service/daemon/Startup.h"

namespace klv::provisional {

// g_ProfileManager.CheckUserInProfile(user, password, "Reports_operator").
bool CheckReportsAccount(const char *user, const char *password);
// The one reports account the check accepts until the profiles are in the tree.
void SetReportsAccount(const std::string &user, const std::string &password);

}  // namespace klv::provisional
