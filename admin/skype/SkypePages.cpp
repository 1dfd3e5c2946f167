/*
 * Pages over the Skype detector g_Skype. The display pages read every value they show into strings
 * first, then open the template and let RunPageLoop replace the markers on each line. The change
 * pages read and check every field before they touch the detector, then apply the change and
 * redisplay through a display page that they call with a query holding only LANG. Any missing or
 * refused field ends the page with ManagerError before anything changes.
 */
#include "admin/skype/SkypePages.h"

#include <string.h>

#include <string>

#include "admin/pages/PageFields.h"
#include "admin/relay/ClusterRelay.h"
#include "filter/skype/Skype.h"
#include "foundation/containers/ListStr.h"
#include "foundation/system/ProgramSettings.h"
#include "process/settings/Config.h"
#include "process/settings/ProcessSettings.h"
#include "web/pages/PageOutput.h"

using namespace klv::admin;
using namespace klv::admin::fields;
using namespace klv::web;

namespace {

// ListStr keeps records of at most 255 bytes; longer keys could not be listed.
constexpr size_t kMaxCacheText = 250;

// In the default language, because the page's own LANG may not have been read yet.
void ManagerError(int socket) {
  WriteCatalogueError(socket, g_Config.GetDefLang().c_str(), "MANAGER_ERROR");
}

// A text a line of skype_cache.dat can carry: printable, no TAB or line break.
bool IsCacheText(const char *text) {
  // Counts the bytes while it scans. Bytes below 0x20 and DEL are refused, which covers TAB, CR
  // and LF: "a\tb" is refused.
  size_t n = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p, ++n)
    if (*p < 0x20 || *p == 0x7f) return false;
  // Empty text is refused too, and so is anything over 250 bytes: a 251-byte key fails.
  return n > 0 && n <= kMaxCacheText;
}

// The page redisplayed for a query that holds only LANG.
void Redisplay(void (*page)(char *, int), const char *lang, int socket) {
  std::string query = std::string("LANG=") + lang;
  // The page functions take a writable query, so the string's own buffer is passed; it lives until
  // the call returns.
  page(&query[0], socket);
}

// The cache keys with the given verdict ("1" or "0", as CGIViewSkypeCache passes them), each
// turned into an option row whose value and label are both the key.
std::string Rows(const char *verdict) {
  ListStr list;
  g_Skype.GetCacheElementsByType(verdict, list);
  std::string rows;
  char key[256];
  for (int i = 0; i < list.GetSize(); ++i)
    if (list.GetAt(i, key, sizeof key)) rows += OptionRow(key, key);
  return rows;
}

// The templates get booleans as "1" or "0".
const char *Flag(bool on) {
  return on ? "1" : "0";
}

}  // namespace

void CGISkypeConf(char *query, int socket) {
  // Read once, before the template loop, so a marker shows the same value on every line where it
  // appears.
  std::string on = Flag(g_Skype.IsEnable());
  std::string mar = std::to_string(g_Skype.GetMaxActiveRequest());
  std::string ttl = std::to_string(g_Skype.GetCacheTTL());
  std::string use80 = Flag(g_Skype.UsePort80());
  std::string use443 = Flag(g_Skype.UsePort443());
  std::string timeout = std::to_string(g_Skype.GetConnTimeout());
  std::string overloaded = Flag(g_Skype.AreRequestsOverloadedAllowed());
  std::string inProcess = Flag(g_Skype.AreRequestsInProcessAllowed());
  std::string expired = Flag(g_Skype.AreRequestsTimeoutExpiredAllowed());
  std::string negatives = Flag(g_Skype.AreNegativesInCacheInserted());
  char lang[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "skypeConf", lang);
  // On null, this page writes nothing more.
  if (!file) return;
  RunPageLoop(file, socket, lang, [&](std::string &line) {
    ReplaceAll(line, "$SKYPE_ON$", on);
    ReplaceAll(line, "$SKYPE_MAR$", mar);
    ReplaceAll(line, "$SKYPE_TTL$", ttl);
    ReplaceAll(line, "$USE_80$", use80);
    ReplaceAll(line, "$USE_443$", use443);
    ReplaceAll(line, "$SKYPE_CONN_TIMEOUT$", timeout);
    ReplaceAll(line, "$OVERLOADED$", overloaded);
    ReplaceAll(line, "$INPROCESS$", inProcess);
    ReplaceAll(line, "$TIMEOUTEXPIRED$", expired);
    ReplaceAll(line, "$CACHENEGATIVES$", negatives);
  });
}

bool CGIStoreSkypeConf(char *query, int socket) {
  char lang[kFieldSize], on[kFieldSize], use443[kFieldSize], use80[kFieldSize], mar[kFieldSize],
      ttl[kFieldSize], timeout[kFieldSize], overloaded[kFieldSize], inProcess[kFieldSize],
      expired[kFieldSize], negatives[kFieldSize];
  const struct {
    const char *name;
    char *value;
  } keys[] = {{"LANG", lang},
              {"SkypeOn", on},
              {"Use443", use443},
              {"Use80", use80},
              {"SkypeMAR", mar},
              {"SkypeTTL", ttl},
              {"SkypeTimeout", timeout},
              {"AllowOverloaded", overloaded},
              {"AllowInProcess", inProcess},
              {"AllowTimeoutExpired", expired},
              {"AllowCacheNegatives", negatives}};
  // The first missing field ends the page before any setting changes.
  for (const auto &k : keys) {
    if (!ReadField(query, k.name, k.value)) {
      ManagerError(socket);
      return false;
    }
  }
  int nOn, n443, n80, nMar, nTtl, nTimeout, nOverloaded, nInProcess, nExpired, nNegatives;
  // A flag takes any integer, and non-zero means on; only the rate, time-to-live and timeout
  // counts must not be negative. SkypeOn=2 turns detection on; SkypeTTL=-1 is refused.
  if (!ParseNumber(on, nOn) || !ParseNumber(use443, n443) || !ParseNumber(use80, n80) ||
      !ParseNumber(mar, nMar) || nMar < 0 || !ParseNumber(ttl, nTtl) || nTtl < 0 ||
      !ParseNumber(timeout, nTimeout) || nTimeout < 0 || !ParseNumber(overloaded, nOverloaded) ||
      !ParseNumber(inProcess, nInProcess) || !ParseNumber(expired, nExpired) ||
      !ParseNumber(negatives, nNegatives)) {
    ManagerError(socket);
    return false;
  }
  // Starting from the settings in force keeps every member this form does not carry.
  CSkype::Settings settings = g_Skype.GetSettings();
  settings.active = nOn != 0;
  settings.ttl = static_cast<unsigned long>(nTtl);
  settings.mar = static_cast<unsigned int>(nMar);
  settings.port443 = n443 != 0;
  settings.port80 = n80 != 0;
  settings.connTimeout = nTimeout;
  settings.allowInProcess = nInProcess != 0;
  settings.allowOverloaded = nOverloaded != 0;
  settings.allowTimeoutExpired = nExpired != 0;
  settings.storeNegatives = nNegatives != 0;
  // The result is kept aside, because the members get the request whether or not the save worked.
  bool saved = g_Skype.StoreSettings(KlvInstallPath("etc/skype.conf").c_str(), settings);
  // The members get the request before this page answers, as they would after a
  // repeated-attempt page whose file could not be written here.
  CGINodegrid(query, socket, "StoreSkypeConf", nullptr);
  if (!saved) {
    WriteNotSavedPage(socket, lang);
    return false;
  }
  Redisplay(CGISkypeConf, lang, socket);
  return false;
}

void CGIViewSkypeCache(char *query, int socket) {
  std::string positive = Rows("1");
  std::string negative = Rows("0");
  char lang[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "skypeCache", lang);
  if (!file) return;
  RunPageLoop(file, socket, lang, [&](std::string &line) {
    // At most one list per line: the negative marker is only looked for when the positive one was
    // not found there.
    if (!ExpandListMarker(line, "$SKYPE_CACHE_POS_ELEMENTS$", positive))
      ExpandListMarker(line, "$SKYPE_CACHE_NEG_ELEMENTS$", negative);
  });
}

void CGIClearSkypeCache(char *query, int socket) {
  char lang[kFieldSize], type[kFieldSize];
  if (!ReadField(query, "LANG", lang) || !ReadField(query, "type", type)) {
    ManagerError(socket);
    return;
  }
  g_Skype.ClearCacheByType(type);
  Redisplay(CGIViewSkypeCache, lang, socket);
}

void CGISaveSkypeCache(char *query, int socket) {
  char lang[kFieldSize];
  if (!ReadField(query, "LANG", lang)) {
    ManagerError(socket);
    return;
  }
  // If the store fails, the not-saved page answers instead of the list.
  if (!g_Skype.Store(KlvInstallPath("etc/skype.conf").c_str())) {
    WriteNotSavedPage(socket, lang);
    return;
  }
  Redisplay(CGIViewSkypeCache, lang, socket);
}

void CGISetSkypeCacheEntrie(char *query, int socket) {
  char lang[kFieldSize], entrie[kFieldSize], value[kFieldSize];
  if (!ReadField(query, "LANG", lang) || !ReadField(query, "entrie", entrie) ||
      !ReadField(query, "value", value)) {
    ManagerError(socket);
    return;
  }
  // Only a value whose first byte is '0' or '1' is checked and added. Such a pair must pass
  // IsCacheText on both sides, or MANAGER_ERROR answers. Any other value adds nothing and just
  // shows the list again: value "x" changes nothing, and value "1" adds the key as positive.
  if ((value[0] == '0' || value[0] == '1') && !(IsCacheText(entrie) && IsCacheText(value))) {
    ManagerError(socket);
    return;
  }
  if (value[0] == '0' || value[0] == '1') g_Skype.AddCacheEntrie(entrie, value);
  Redisplay(CGIViewSkypeCache, lang, socket);
}

void CGIAdvancedConfPage(char *query, int socket) {
  char lang[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "AdvancedConf", lang);
  if (!file) return;
  const char *disabled = cinfo.rpc ? "disabled" : "";
  // The form shows the search in force, so that saving it unchanged stores what was there.
  bool search = g_Config.GetDomainSearch();
  std::string levels = std::to_string(g_Config.GetDomainSearchLen());
  RunPageLoop(file, socket, lang, [&](std::string &line) {
    ReplaceAll(line, "$SKYPE_BUTTON_DISABLED$", disabled);
    // Exactly one of the two options gets "selected", matching the search in force.
    ReplaceAll(line, "$DOMAIN_SEARCH_SI$", search ? "selected" : "");
    ReplaceAll(line, "$DOMAIN_SEARCH_NO$", search ? "" : "selected");
    ReplaceAll(line, "$DOMAIN_SEARCH_LEN$", levels);
  });
}
