/*
 * Forwards each ICAP handler question to the daemon's globals. The list and content checks get the
 * decision service with a default-constructed CMask, and the content check passes no category
 * buffer. The language comes from g_Config, and aliases are looked up through g_CacheUserAlias
 * using g_LDAPServers.
 */
#include "daemon/DecisionServices.h"

#include "auth/directory/ListLDAP.h"
#include "auth/groups/CacheUserAlias.h"
#include "filter/categories/Mask.h"
#include "process/settings/Config.h"
#include "service/decision/DecisionService.h"

void CDecisionServices::CheckLists(DataInICAP *in, DataOutICAP *out, CBuf *category) {
  check_1_svc_listas(in, out, CMask(), category);
}

void CDecisionServices::CheckContent(DataInICAP *in, DataOutICAP *out) {
  check_1_svc_contenido(in, out, CMask(), nullptr);
}

void CDecisionServices::CategoryOf(DataInICAP *in, CBuf *category) {
  GetCategoryFromRequest(in, category);
}

std::string CDecisionServices::DefaultLanguage() {
  return g_Config.GetDefLang();
}

bool CDecisionServices::AliasActive() {
  return g_CacheUserAlias.GetActive();
}

void CDecisionServices::Alias(const char *user, char *out, int size) {
  g_CacheUserAlias.GetUserAlias(user, g_LDAPServers, out, size);
}

CDecisionServices &DaemonDecisionServices() {
  // The instance is allocated once and never freed, so it stays valid for workers while Exit ends
  // the process without running destructors.
  static CDecisionServices *services = new CDecisionServices;
  return *services;
}
