// The pages that filtered users see, served without an account: the block page
// ("/cgi-bin/stop", template "stop"), the repeated-attempts page ("/cgi-bin/stop2",
// template "stop2") and, under the BM protocol, the queued block answer
// ("/cgi-bin/get_queued_stop_page", from g_urlqueuetimeout).
//
// The block page hands the decision to the page's script as the "$INSERT$" block
// "code = '...'; rule = ...; user = '...';", every value script-escaped (the URL is the
// attacker's text); the template shows them with textContent only.
// No state of their own.
#pragma once

#include <string>

void CGIStop(char *query, int socket);
void CGIStopRepetidos(char *query, int socket);
void GetQueuedStopPage(char *query, int socket);
// As GetInput, but the value runs from the '=' to the end of the query ('&' included),
// at most 1,023 characters.
bool GetInputStopURL(const char *query, const char *name, char *value);

namespace klv::admin {
// The script block of the block page for these (unescaped) values.
std::string StopScriptBlock(const std::string &code, const std::string &rule,
                            const std::string &url, const std::string &date,
                            const std::string &file, const std::string &cat, const std::string &ip,
                            const std::string &user);
// Overwrites the first three characters of the value of the field that marker ("&LANG="
// or "LANG=") introduces with lang, only when lang has three characters and the value
// holds at least three before the next '&' or the end.
void OverwriteLang(char *query, const char *marker, const std::string &lang);
}  // namespace klv::admin
