// The system and maintenance pages: the manual full update of the URL database (one at
// a time, on a thread of its own), the collected log archive, the system information
// (a script block for template "sysinfo" and a text page), the reload of the whole
// configuration, and the preview of one access rule (template "rulepreview").
//
// The manual update: a running mark, guarded by this module's lock, lets one update
// start at a time; a second request while one runs gets the busy text. When the update's
// thread cannot start, the mark is cleared again and the page says so.
// What an update runs is an IManualUpdate, which the daemon registers at start-up (its
// own starts a detached thread on the shared thread attributes that runs the update
// client's full update; tests register their own). While none is registered no thread
// starts, so the page reports that the update could not run.
// The reload runs through the registered IConfigurationReload (ConfigurationReload.h).
//
// The installation identifier shown by the information pages is line INSTALLATION_ID of
// etc/dist.conf (written once when the installation is made), the same text the update
// requests carry.
#pragma once

#include <string>

namespace klv::filter {
class CDecisionTables;
}

// message: unused (the page table hands an empty one). True when the request is replayed
// on the cluster members (each starts its own update), also when this one was busy.
bool UpdateMan(char *query, int socket, const char *message);
void GetKelvaneTotal(char *query, int socket);
void CGISysInfo(char *query, int socket);
void CGISysInfoTxt(char *query, int socket);
void CGIResetConf(char *query, int socket);
void CGIRulePreview(char *query, int socket, klv::filter::CDecisionTables &tables);

namespace klv::admin {

class IManualUpdate {
 public:
  virtual ~IManualUpdate() = default;
  // Starts fn(arg) on a detached thread; false when no thread could be started.
  virtual bool Start(void *(*fn)(void *), void *arg) = 0;
  // Runs one full update to its end.
  virtual void Update() = 0;
};

// Registers what manual updates run; null restores the one that starts nothing. Not owned.
void SetManualUpdate(IManualUpdate *update);
// The registered manual update, or the one that starts nothing.
IManualUpdate &ManualUpdate();
// Whether a manual update runs now.
bool ManualUpdateRunning();

// The information of the text page for lang, without the page header.
std::string SystemInformationText(const char *lang);
// The information script of the template page: one assignment a line.
std::string SystemInformationScript();

}  // namespace klv::admin
