// The five profiles a new installation starts with, and their denied pages:
// Administrator (every page), Local_Administrator (all but the administrator accounts
// and the cluster), Urls_Operator (the menus and the URL classification and URL-list
// pages only), Reports_operator and Information_operator (no page: their accounts serve
// the log server and the sensitive-information reader). No account is built in: the
// installation's first administrator password is given or generated at set-up.
#pragma once

#include <string>

#include "web/accounts/ProfileManager.h"

namespace klv::admin {

// Replaces the manager's profiles by the five built-in ones, with one active
// Administrator account; false when the name or password cannot be stored.
bool MakeDefaultProfiles(CProfileManager &manager, const char *user, const char *password);
// A password of length random letters and digits from the system's random source;
// empty when none can be read.
std::string GeneratePassword(size_t length);

}  // namespace klv::admin
