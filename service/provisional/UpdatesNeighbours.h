// Provisional: what the update client, the consolidation and the log server need of
// services that other parts of the daemon provide and that are not built yet: the
// database loader of start-up, the updates.log writer, the request log's buffer, the
// filter configuration's log-server settings, the administrator profiles' check of a
// reports account and the login sessions' exceptions. Each function stands for exactly
// one specified operation (named beside it); when the real one is in the tree the call
// sites call it instead and this file goes.
// The test setters let tests stand in for those services meanwhile. Thread-safe: the
// values are guarded by one lock of this file.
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
// LogUpdates(text): one line "[ date ] text" appended to updates.log in the log folder.
void LogUpdates(const char *text);

namespace klv::provisional {

// g_ProfileManager.CheckUserInProfile(user, password, "Reports_operator").
bool CheckReportsAccount(const char *user, const char *password);
// g_RequestLog.GetCopyBuffer(out): the unflushed request-log text (array new), its size.
int CopyRequestLogBuffer(char *&out);
// g_Config.CryptReporterProtocol().
bool CryptReporterProtocol();
// g_Authen.AddException(url).
void AddAuthException(const char *url);

// Test stand-ins.
void SetLogDirectory(const std::string &dir);
void SetReportsAccount(const std::string &user, const std::string &password);
void SetRequestLogBuffer(const std::string &text);
void SetCryptReporterProtocol(bool on);
std::vector<std::string> AuthExceptions();

}  // namespace klv::provisional
