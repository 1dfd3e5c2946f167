#include "updates/client/Consolidation.h"

#include <stdint.h>

#include <string>

#include "filter/categories/CategorySet.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/sync/Thread.h"
#include "foundation/system/ProgramSettings.h"
#include "process/logs/UpdatesLog.h"
#include "process/settings/ProcessSettings.h"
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
  // Actions add their data before they record their id, so every id of this text has
  // its data in the exceptions database now, and the merge below takes it.
  uint64_t generation = 0;
  std::string state = g_State.SnapshotText(generation);
  g_URLDatabase.GetList().Consolidate(g_URLDatabaseExcep.GetList());
  g_URLDatabase.GetPtnList().Consolidate(g_URLDatabaseExcep.GetPtnList());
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
  g_bFiltroPreparado = false;
  if (!LoadFilesFromCRP((KlvInstallPath("files") + "/").c_str(), g_CategorySet, g_URLDatabase,
                        g_URLDatabaseUser)) {
    LogUpdates("Error loading new files.");
    g_bFiltroPreparado = true;
    return true;
  }
  if (!CState::saveTextToCRP(package.c_str(), "status.edu", state))
    LogUpdates("Error writing state file.");
  if (!ReloadRules()) {
    LogUpdates("Error adjusting filtering rules.");
    g_bFiltroPreparado = true;
    return true;
  }
  g_bFiltroPreparado = true;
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
