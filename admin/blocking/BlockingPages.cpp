#include "admin/blocking/BlockingPages.h"

#include <string.h>
#include <strings.h>

#include <set>
#include <string>
#include <vector>

#include "admin/pages/PageFields.h"
#include "filter/blocking/Blockings.h"
#include "foundation/system/ProgramSettings.h"
#include "foundation/text/WebEscape.h"
#include "process/settings/Config.h"
#include "web/catalogue/Idioma.h"
#include "web/pages/PageOutput.h"

using namespace klv::admin;
using namespace klv::admin::fields;
using klv::foundation::HtmlEscape;
using namespace klv::web;

namespace {

// A text of blocking.conf stays on one line of the settings parser (1,024 characters)
// with its key and quotes.
constexpr size_t kMaxSettingText = 1000;

struct CaseInsensitiveLess {
  bool operator()(const std::string &a, const std::string &b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

std::string Text(int (CBlockingConfig::*get)(char *, int)) {
  int length = (g_BlockingConfig.*get)(nullptr, 0);
  std::vector<char> buffer(length + 1);
  (g_BlockingConfig.*get)(buffer.data(), length + 1);
  return buffer.data();
}

bool StorableText(const char *text, bool address) {
  return strlen(text) <= kMaxSettingText && CBlockingConfig::IsStorableText(text) &&
         !(address && strpbrk(text, "<>"));
}

void ManagerError(int socket) {
  WriteCatalogueError(socket, g_Config.GetDefLang().c_str(), "MANAGER_ERROR");
}

void ShowBlockedKeys(const char *lang, int socket) {
  std::string query = std::string("LANG=") + lang;
  CGIUnblockings(&query[0], socket);
}

}  // namespace

void CGIBlockings(char *query, int socket) {
  char lang[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "blockings", lang);
  if (!file) return;
  std::string type = std::to_string(g_BlockingConfig.GetBlockingType());
  std::string control = std::to_string(g_BlockingConfig.GetControlTime());
  std::string most = std::to_string(g_BlockingConfig.GetMaxBlockings());
  std::string time = std::to_string(g_BlockingConfig.GetBlockingTime());
  const char *stop = g_BlockingConfig.GetStopRequests() ? "true" : "false";
  std::string stopUrl = HtmlEscape(Text(&CBlockingConfig::GetStopURL));
  const char *mail = g_BlockingConfig.GetSendMail() ? "true" : "false";
  std::string server = HtmlEscape(Text(&CBlockingConfig::GetMailServer));
  std::string address = HtmlEscape(Text(&CBlockingConfig::GetMailAddress));
  RunPageLoop(file, socket, lang, [&](std::string &line) {
    ReplaceAll(line, "$nBlockingType$", type);
    ReplaceAll(line, "$nControlTime$", control);
    ReplaceAll(line, "$nMaxBlockings$", most);
    ReplaceAll(line, "$nBlockingTime$", time);
    ReplaceAll(line, "$bStopRequests$", stop);
    ReplaceAll(line, "$szStopURL$", stopUrl);
    ReplaceAll(line, "$bSendMail$", mail);
    ReplaceAll(line, "$szMailServer$", server);
    ReplaceAll(line, "$szMailAddress$", address);
  });
}

bool CGIBlockingsWrite(char *query, int socket) {
  char lang[kFieldSize], type[kFieldSize], control[kFieldSize], most[kFieldSize], time[kFieldSize],
      stop[kFieldSize], stopUrl[kFieldSize], mail[kFieldSize], server[kFieldSize],
      address[kFieldSize];
  const struct {
    const char *name;
    char *value;
  } keys[] = {{"LANG", lang},           {"blocking_type", type}, {"control_time", control},
              {"max_blockings", most},  {"blocking_time", time}, {"stop_requests", stop},
              {"stop_url", stopUrl},    {"send_mail", mail},     {"mail_server", server},
              {"mail_address", address}};
  for (const auto &k : keys) {
    if (!ReadField(query, k.name, k.value)) {
      ManagerError(socket);
      return false;
    }
  }
  // The three texts are decoded once, so that blocking.conf holds them as they were typed
  // (in the page's ISO-8859-1) and the mail goes to the address typed. What the loader of
  // blocking.conf or the setters would refuse is refused before anything changes, so the
  // stored settings load again at the next start.
  int nType, nControl, nMost, nTime, nStop, nMail;
  if (!DecodeInPlace(stopUrl) || !DecodeInPlace(server) || !DecodeInPlace(address) ||
      !ParseNumber(type, nType) || nType < 0 || nType > 2 || !ParseNumber(control, nControl) ||
      nControl <= 0 || !ParseNumber(most, nMost) || !ParseNumber(time, nTime) || nTime <= 0 ||
      !ParseNumber(stop, nStop) || !ParseNumber(mail, nMail)) {
    ManagerError(socket);
    return false;
  }
  if (!StorableText(stopUrl, false) || !StorableText(server, false) ||
      !StorableText(address, true)) {
    WriteCatalogueRefusal(socket,
                          g_clIdioma.IsValidLang(lang) ? lang : g_Config.GetDefLang().c_str(),
                          "NO_BLOQ_TEXTOS");
    return false;
  }
  // The new settings are written from a staged copy first and put in force only once
  // blocking.conf holds them, so that the settings in force are always those a restart
  // reads.
  auto apply = [&](CBlockingConfig &settings) {
    settings.SetBlockingType(nType);
    settings.SetControlTime(nControl);
    settings.SetMaxBlockings(nMost);
    settings.SetBlockingTime(nTime);
    settings.SetStopRequests(nStop != 0);
    settings.SetStopURL(stopUrl);
    settings.SetSendMail(nMail != 0);
    settings.SetMailServer(server);
    settings.SetMailAddress(address);
  };
  CBlockingConfig staged;
  apply(staged);
  if (!StoreBlockingConfig(KlvInstallPath("etc/blocking.conf").c_str(), staged))
    return WriteNotSavedPage(socket, lang);
  apply(g_BlockingConfig);
  g_Blockings.Reset(&g_BlockingConfig);
  CGIBlockings(query, socket);
  return true;
}

void CGIUnblockings(char *query, int socket) {
  // The keys are copied in one step under the blocker's lock, then sorted and made
  // unique without regard to case.
  std::vector<std::string> blocked;
  g_Blockings.GetBlockedKeys(blocked);
  std::set<std::string, CaseInsensitiveLess> keys;
  for (const std::string &k : blocked)
    if (!k.empty()) keys.insert(k);
  std::string rows;
  for (const std::string &k : keys) rows += OptionRow(k, k);
  char lang[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "unblockings", lang);
  if (!file) return;
  RunPageLoop(file, socket, lang,
              [&](std::string &line) { ExpandListMarker(line, "$USUARIOSBLOCK$", rows); });
}

bool CGIUnblockingsWrite(char *query, int socket) {
  char lang[kFieldSize], type[kFieldSize], user[kFieldSize];
  if (!ReadField(query, "LANG", lang) || !ReadField(query, "unblocking_type", type)) {
    ManagerError(socket);
    return false;
  }
  int n = 0;
  if (!ParseNumber(type, n)) n = 1;
  if (n == 0) {
    g_Blockings.UnblockAll();
  } else {
    // The page escapes the key's '%', '&', '#', '+' and blanks, the browser what else a
    // query cannot carry (bytes beyond ASCII, quotes); decoded once it is the key as the
    // requests made it, so that "john smith" is released rather than "john%20smith".
    if (!ReadDecodedField(query, "user", user)) {
      ManagerError(socket);
      return false;
    }
    g_Blockings.Unblock(user);
  }
  ShowBlockedKeys(lang, socket);
  return true;
}
