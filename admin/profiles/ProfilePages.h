// The administrator profile pages: the account lists of the five built-in profiles
// (template "ident"), the account form (template "profile") for a new or an existing
// account, and the pages that add, change and delete an account. A change goes into
// g_ProfileManager, then etc/admin.cfg is stored whole, and for the profile
// "Information_operator" etc/adminlog.cfg is written again; the list page follows with
// the change's message as an alert.
//
// The account name and password arrive percent-encoded and are decoded once (the
// password of "Information_operator" twice on a change, as the form sends it), so a
// password with a blank, '&', ':' or '%' works as typed. Values admin.cfg cannot carry,
// an unknown profile or account, and a change that would leave a protected profile
// ("Administrator", "Information_operator") without an active account are refused with
// the page's error, before anything changes. The form never shows a stored password; an
// empty password field keeps it.
//
// The change pages return whether the request is replayed on the cluster members.
// No state of their own; the profile manager serialises the changes.
#pragma once

// The message argument is an attribute for the page's body (onload="alert('...')") or
// empty.
void EditProfile(char *query, int socket, const char *message);
// EditProfileAdmin is the same page.
void EditProfileUser(char *query, int socket, const char *message);
// NewProfileAdmin is the same page.
void NewProfileUser(char *query, int socket, const char *message);
bool SetProfileUser(char *query, int socket, const char *message);
bool AddProfileUser(char *query, int socket, const char *message);
// DeleteProfileAdmin is the same page.
bool DeleteProfileUser(char *query, int socket, const char *message);

namespace klv::admin {
// The display name of a profile in a language ("esp", "fra", any other code), and the
// profile name the form sends back: one of the four other built-in names, else
// "Administrator". ISO-8859-1 texts.
const char *ProfileDisplayName(const char *profile, const char *lang);
const char *ProfileFormName(const char *profile);
}  // namespace klv::admin
