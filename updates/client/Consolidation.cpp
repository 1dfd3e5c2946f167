#include "updates/client/Consolidation.h"

#include <stdint.h>

#include <memory>
#include <string>

#include "filter/categories/CategorySet.h"
#include "filter/rules/DecisionTables.h"
#include "filter/rules/Perfiles.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/sync/Thread.h"
#include "foundation/system/ProgramSettings.h"
#include "process/logs/UpdatesLog.h"
#include "updates/client/PackageFiles.h"
#include "updates/client/State.h"
#include "updates/client/UpdateClient.h"
#include "updates/settings/Updates.h"

using klv::filter::CDecisionTables;
using klv::filter::CTableSet;

namespace klv::updates {

std::unique_ptr<CURLDatabaseO> MergedDatabase(const CURLDatabaseO &general,
                                              const CURLDatabaseO &exceptions) {
  std::unique_ptr<CURLDatabaseO> merged = general.Copy();
  // The merge empties what it takes in: it takes a copy.
  std::unique_ptr<CURLDatabaseO> taken = exceptions.Copy();
  if (!merged || !taken) return nullptr;
  if (!merged->GetList().Consolidate(taken->GetList()) ||
      !merged->GetPtnList().Consolidate(taken->GetPtnList()))
    return nullptr;
  return merged;
}

bool ConsolidateOnce(CDecisionTables &decisionTables) {
  if (!g_Updates.UpdateNow() || !g_State.getModified()) return false;
  CDecisionTables::CChange change(decisionTables);
  LogUpdates("Starting Consolidation.");
  // Actions are applied and recorded under this change, so every id of this text has its
  // data in the databases now, and no action comes in before the tables are put back.
  uint64_t generation = 0;
  std::string state = g_State.SnapshotText(generation);
  const CTableSet &current = change.Current();
  // The merge is made apart: decisions go on looking in both databases in force.
  std::unique_ptr<CURLDatabaseO> merged = MergedDatabase(*current.general, *current.exceptions);
  LogUpdates("Consolidation terminated.");

  if (StoreUpdates(KlvInstallPath("etc/updates.conf").c_str(), g_Updates)) {
    LogUpdates("Configuration stored successfully.");
  } else {
    LogUpdates("Error writing configuration.");
  }
  std::string package = KlvInstallPath("files/list.crp");
  if (!merged || !WriteURLDatabaseOToCRP(*merged, *current.categories, package.c_str())) {
    LogUpdates("Error writing url database.");
    return true;
  }
  merged.reset();
  // The package is read back while the tables in force go on deciding, and put in force
  // with the rules read against it and empty exceptions.
  CPackageTables tables;
  if (!tables.Read(KlvInstallPath("files") + "/", *current.general, *current.user)) {
    LogUpdates("Error loading new files.");
    return true;
  }
  if (!CState::saveTextToCRP(package.c_str(), "status.edu", state))
    LogUpdates("Error writing state file.");
  int dropped = 0;
  std::shared_ptr<CPerfiles> rules = ReadRules(tables.CategoriesShared(), dropped);
  if (!rules) {
    LogUpdates("Error adjusting filtering rules.");
    return true;
  }
  CTableSet next = current;
  tables.PutInto(next);
  next.exceptions = NewExceptions(*current.exceptions, next.categories->Size(CAT_ANY));
  next.rules = rules;
  change.Install(std::move(next));
  if (dropped > 0 && !rules->Save()) {
    LogUpdates("Error adjusting filtering rules.");
    return true;
  }
  LogUpdates("Lists reloaded successfully.");
  g_State.ClearModifiedIf(generation);
  g_Updates.Updated();
  return true;
}

}  // namespace klv::updates

void *UpdatesThread_consolida(void *argument) {
  CDecisionTables &tables = *static_cast<CDecisionTables *>(argument);
  for (;;) {
    klv::updates::ConsolidateOnce(tables);
    g_Updates.WaitInterval();
  }
  return nullptr;
}

bool StartUpdates(CDecisionTables &tables) {
  unsigned long id = 0;
  return CreateThread(nullptr, 0, UpdatesThread_consolida, &tables, 0, &id);
}
