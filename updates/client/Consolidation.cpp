#include "updates/client/Consolidation.h"

#include <stdint.h>

#include <string>

#include "filter/categories/CategorySet.h"
#include "filter/rules/DecisionTables.h"
#include "filter/rules/Perfiles.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/sync/ReadMostlyLock.h"
#include "foundation/sync/Thread.h"
#include "foundation/system/ProgramSettings.h"
#include "process/logs/UpdatesLog.h"
#include "updates/client/DatabaseWriter.h"
#include "updates/client/PackageFiles.h"
#include "updates/client/State.h"
#include "updates/client/UpdateClient.h"
#include "updates/settings/Updates.h"

namespace klv::updates {

bool ConsolidateOnce() {
  if (!g_Updates.UpdateNow() || !g_State.getModified()) return false;
  CScopedLock lock(g_csDatabaseWriter);
  LogUpdates("Starting Consolidation.");
  // Actions are applied and recorded under this lock, so every id of this text has its
  // data in the databases now, and no action comes in before the tables are put back.
  uint64_t generation = 0;
  std::string state = g_State.SnapshotText(generation);
  {
    // A decision looks in both databases: it must find an entry in one or the other.
    CWriteLock tables(klv::filter::g_DecisionTables);
    g_URLDatabase.GetList().Consolidate(g_URLDatabaseExcep.GetList());
    g_URLDatabase.GetPtnList().Consolidate(g_URLDatabaseExcep.GetPtnList());
  }
  LogUpdates("Consolidation terminated.");

  if (StoreUpdates(KlvInstallPath("etc/updates.conf").c_str(), g_Updates)) {
    LogUpdates("Configuration stored successfully.");
  } else {
    LogUpdates("Error writing configuration.");
  }
  std::string package = KlvInstallPath("files/list.crp");
  if (!WriteURLDatabaseOToCRP(g_URLDatabase, g_CategorySet, package.c_str())) {
    LogUpdates("Error writing url database.");
    return true;
  }
  // The package is read back while the consolidated tables go on deciding, and put in force
  // with the rules read against it.
  CPackageTables tables;
  if (!tables.Read(KlvInstallPath("files") + "/", g_URLDatabase, g_URLDatabaseUser)) {
    LogUpdates("Error loading new files.");
    return true;
  }
  if (!CState::saveTextToCRP(package.c_str(), "status.edu", state))
    LogUpdates("Error writing state file.");
  CPerfiles::CRuleList rules;
  int dropped = 0;
  if (!ReadRules(tables.Categories(), rules, dropped)) {
    LogUpdates("Error adjusting filtering rules.");
    return true;
  }
  {
    CWriteLock lock(klv::filter::g_DecisionTables);
    tables.Install(g_CategorySet, g_URLDatabase, g_URLDatabaseUser);
    g_Perfiles->Install(rules);
  }
  if (dropped > 0 && !g_Perfiles->Save()) {
    LogUpdates("Error adjusting filtering rules.");
    return true;
  }
  LogUpdates("Lists reloaded successfully.");
  g_State.ClearModifiedIf(generation);
  g_Updates.Updated();
  return true;
}

}  // namespace klv::updates

void *UpdatesThread_consolida(void *) {
  for (;;) {
    klv::updates::ConsolidateOnce();
    g_Updates.WaitInterval();
  }
  return nullptr;
}

bool StartUpdates() {
  unsigned long id = 0;
  return CreateThread(nullptr, 0, UpdatesThread_consolida, nullptr, 0, &id);
}
