/*
 * Serves and saves the filter settings, the category priority order and the parent-domain search.
 * The display pages read g_Config or a snapshot of the decision tables and fill the template
 * markers: text is HTML-escaped, and values placed in the page's script block are script-escaped.
 * A save reads and checks every field first and answers the first missing or unstorable one with
 * its catalogue error or refusal. It then stores the file and only after that puts the change in
 * force, answering the not-saved page when the store fails. Table changes go through
 * ChangeTablesIfSaved, whose callback returns an optional whose empty value means nothing was
 * stored.
 */
#include "admin/config/ConfigPages.h"

#include <string.h>

#include <optional>
#include <string>

#include "admin/pages/PageForms.h"
#include "admin/pages/TableChanges.h"
#include "filter/categories/CategoryFiles.h"
#include "filter/categories/CategorySet.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/system/ProgramSettings.h"
#include "foundation/text/WebEscape.h"
#include "process/logs/StopLog.h"
#include "process/settings/Config.h"
#include "updates/logserver/LogManager.h"
#include "web/catalogue/Idioma.h"
#include "web/http/Request.h"
#include "web/pages/PageOutput.h"

using namespace klv::admin;
using klv::filter::CDecisionTables;
using klv::filter::CTableSet;
using klv::foundation::HtmlEscape;
using klv::foundation::ScriptEscape;
using namespace klv::web;

namespace {

// config.conf is read by the settings parser: '#' would start a comment inside a value.
const char kConfigSeparators[] = "#";

// Any status other than active or monitor shows as "OFF".
const char *StatusWord(eFILTERSTATUS status) {
  if (status == FILTER_ACTIVE) return "ON";
  if (status == FILTER_MONITOR) return "MONITOR";
  return "OFF";
}

// Checks against the '#' separator and the CConfig::kMaxText length, the limits config.conf's
// parser sets.
bool StorableConfigText(const char *text) {
  return IsStorableValue(text, kConfigSeparators, CConfig::kMaxText);
}

}  // namespace

namespace klv::admin {

// Exact, case-sensitive match against each code of szIdiomas; a null code is refused.
bool IsInterfaceLanguage(const char *code) {
  if (!code) return false;
  for (const char *known : szIdiomas)
    if (strcmp(code, known) == 0) return true;
  return false;
}

}  // namespace klv::admin

// Text values go into the markers HTML-escaped and into the script block script-escaped; message
// is inserted as given, and a null message gives an empty marker.
void Config(char *query, int socket, const char *message) {
  char lang[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "config", lang);
  if (!file) return;
  std::string script = "RequestFormat='" + ScriptEscape(g_Config.GetRequestFormat()) +
                       "';\nnRequestLog=" + std::to_string(g_Config.GetRequestLog()) +
                       ";\nLogDays=" + std::to_string(g_Config.GetLogDays()) +
                       ";\nszBlockPageLang='" + ScriptEscape(g_Config.GetBlockPageLang()) +
                       "';\nEstadoFiltro='" + StatusWord(g_Config.GetStatus()) + "';\n";
  MarkerList markers = {
      {"$URL_PAGINA_BLOQUEO$", HtmlEscape(g_Config.GetUrl())},
      {"$DIRECTORIO_LOGS$", HtmlEscape(g_Config.GetLogDirectory())},
      {"$MENSAJE$", message ? message : ""},
      {"$CRYPTSTATUS$", g_Config.GetCrypt() ? "checked" : ""},
      {"$INSERT$", script},
  };
  RunPageLoop(file, socket, lang, [&](std::string &line) { ReplaceMarkers(line, markers); });
}

// Fields are read and checked in a fixed order, and the first failure answers that field's page
// and returns false before anything is stored.
bool WriteConfig(char *query, int &socket) {
  char lang[kFieldSize];
  if (!ReadActionLang(query, socket, lang)) return false;
  char status[kFieldSize], url[kFieldSize], blockLang[kFieldSize], dir[kFieldSize];
  char requestLog[kFieldSize], format[kFieldSize], crypt[kFieldSize], days[kFieldSize];
  if (!ReadField(query, "EstadoFiltro", status)) {
    WriteCatalogueError(socket, lang, "NO_ESTADO_FILTRO");
    return false;
  }
  // The URL and the log directory are decoded once so config.conf holds them as typed; a missing
  // field answers an error, an unstorable one a refusal, both with the same message key.
  if (!ReadDecodedField(query, "URLBloqueo", url)) {
    WriteCatalogueError(socket, lang, "NO_URL_BLOQUEO");
    return false;
  }
  if (!StorableConfigText(url)) {
    WriteCatalogueRefusal(socket, lang, "NO_URL_BLOQUEO");
    return false;
  }
  // The block page names its catalogue folder by this code.
  if (!ReadField(query, "BloqueoLang", blockLang) || !IsInterfaceLanguage(blockLang)) {
    WriteCatalogueError(socket, lang, "NO_LANG_BLOQUEO");
    return false;
  }
  if (!ReadDecodedField(query, "DirectorioLogs", dir)) {
    WriteCatalogueError(socket, lang, "NO_DIRECTORIO_LOGS");
    return false;
  }
  if (!StorableConfigText(dir)) {
    WriteCatalogueRefusal(socket, lang, "NO_DIRECTORIO_LOGS");
    return false;
  }
  // RequestLog, CryptStatus and LogDays are read raw; the numbers are parsed only inside the
  // change below.
  if (!ReadField(query, "RequestLog", requestLog)) {
    WriteCatalogueError(socket, lang, "NO_REQUEST_LOG");
    return false;
  }
  if (!ReadField(query, "RequestFormat", format)) {
    WriteCatalogueError(socket, lang, "NO_REQUEST_FORMAT");
    return false;
  }
  if (!StorableConfigText(format)) {
    WriteCatalogueRefusal(socket, lang, "NO_REQUEST_FORMAT");
    return false;
  }
  if (!ReadField(query, "CryptStatus", crypt)) {
    WriteCatalogueError(socket, lang, "NO_ESTADO_CRYPT");
    return false;
  }
  if (!ReadField(query, "LogDays", days)) {
    WriteCatalogueError(socket, lang, "NO_LOG_DAYS");
    return false;
  }

  eFILTERSTATUS newStatus = FILTER_OFF;
  // Only the exact words "ON" and "MONITOR" are recognised; anything else, "on" included, turns
  // the filter off.
  if (strcmp(status, "ON") == 0)
    newStatus = FILTER_ACTIVE;
  else if (strcmp(status, "MONITOR") == 0)
    newStatus = FILTER_MONITOR;
  // All eight values change together inside StoreChange; when config.conf cannot be stored it
  // returns false and the not-saved page is the answer.
  bool stored = g_Config.StoreChange([&](CConfig::Values &v) {
    v.active = newStatus;
    v.stop_url = url;
    v.request_log = static_cast<int>(ReadNumber(requestLog));
    v.request_format = format;
    // Only the first character counts: "1" turns encryption on, while "0" or an empty value turns
    // it off.
    v.crypt_state = crypt[0] == '1';
    v.log_days = static_cast<int>(ReadNumber(days));
    v.block_page_lang = blockLang;
    v.log_dir = dir;
  });
  if (!stored) return WriteNotSavedPage(socket, lang);
  std::string message = AlertMensaje(lang, "CONFIG_OK");
  // The log directory is read back from g_Config after the store, so that both loggers follow the
  // value now in force.
  std::string logDir = g_Config.GetLogDirectory();
  g_RequestLog.SetDir(logDir.c_str());
  g_LogManager.SetDir(logDir.c_str());
  // Returning true after the page is written marks the save as one to relay.
  Config(query, socket, message.c_str());
  return true;
}

// One snapshot of the tables is held for the whole page, so a change made meanwhile cannot alter
// the list mid-page; the rows are built only when the marker is expanded.
void EditCatPriority(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "editcatpriority", lang);
  if (!file) return;
  // The list sends the text it shows, encoded by the browser in the page's charset.
  char selected[kFieldSize];
  bool haveSelected = ReadDecodedField(query, "NombreCat", selected);
  std::shared_ptr<const CTableSet> shown = tables.Snapshot();
  const CCategorySet &priority = *shown->priority;
  auto rows = [&]() {
    std::string out;
    char name[kFieldSize], text[kFieldSize];
    int n = priority.Size(CAT_ANY);
    for (int i = 0; i < n; ++i) {
      // An entry whose name cannot be read gives a row with empty text instead of stopping the
      // list.
      if (priority.GetName(i, name, CAT_ANY) <= 0) name[0] = '\0';
      // The "nazismo" category is never listed.
      if (strcmp(name, "nazismo") == 0) continue;
      text[0] = '\0';
      if (name[0]) priority.GetTranslatedCategory(lang, name, text);
      // Compared with the translated text, since that is what the list shows and sends back.
      out += OptionRow(text, haveSelected && strcmp(text, selected) == 0);
    }
    return out;
  };
  RunPageLoop(file, socket, lang, [&](std::string &line) {
    ExpandListMarker(line, {{"$CATS_POR_PRIORIDAD$", rows}});
  });
}

// The optional from the change carries three answers: empty when catpriority.txt could not be
// stored, false when the category is unknown, true when it moved.
bool OrdenarCats(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize];
  if (!ReadActionLang(query, socket, lang)) return false;
  char order[kFieldSize], category[kFieldSize];
  if (!ReadField(query, "Ordenar", order)) {
    WriteCatalogueError(socket, lang, "NO_ORDENAR_CATS");
    return false;
  }
  if (!ReadDecodedField(query, "NombreCat", category)) {
    WriteCatalogueError(socket, lang, "NO_NOMBRE_CAT");
    return false;
  }
  // A reload reads catpriority.txt and puts what it read in force under a change too. The
  // new order goes into force only once the file holds it.
  std::optional<bool> found =
      ChangeTablesIfSaved(tables, [&](const CTableSet &current, CTableSet &next) {
        char name[kFieldSize];
        // The name arrives translated; it is mapped to an index and then to the internal name that
        // Subir and Bajar take.
        int index = current.priority->GetTranslatedIdx(category);
        if (index < 0 || current.priority->GetName(index, name, CAT_ANY) <= 0)
          return std::optional<bool>(false);
        std::shared_ptr<CCategorySet> priority = current.priority->Copy();
        // An Ordenar beginning with 'S' moves the category up; any other value moves it down.
        if (order[0] == 'S')
          priority->Subir(name);
        else
          priority->Bajar(name);
        // The copy is stored first, and next gets the new order only once the file holds it.
        if (!StoreCatPriority(KlvInstallPath("etc/catpriority.txt").c_str(), *priority))
          return std::optional<bool>();
        next.priority = std::move(priority);
        return std::optional<bool>(true);
      });
  if (!found) return WriteNotSavedPage(socket, lang);
  if (!*found) {
    WriteCatalogueError(socket, lang, "NO_NOMBRE_CAT");
    return false;
  }
  EditCatPriority(query, socket, tables);
  return true;
}

void CGIAdvancedConfiguration(char *query, int socket, CDecisionTables &tables) {
  // The request log is flushed on every call, whether or not a setting changes.
  g_RequestLog.Flush();
  char lang[kFieldSize];
  // Without LANG the default language answers.
  if (!GetInput(query, "LANG", lang))
    snprintf(lang, sizeof lang, "%s", g_Config.GetDefLang().c_str());
  char value[kFieldSize];
  std::optional<bool> on;
  std::optional<int> length;
  // Only the exact "TRUE" turns the search on, and any other value present turns it off; an absent
  // field keeps the current setting (see below).
  if (ReadField(query, "domain_search", value)) on = strcmp(value, "TRUE") == 0;
  if (ReadField(query, "domain_search_len", value)) length = static_cast<int>(ReadNumber(value));
  bool changed = false;
  // With neither field present, nothing is copied or stored and the answer is the TR_COMUN10
  // alert.
  if (on || length) {
    // The general and the exceptions database look up with both settings at once: copies
    // of them with the new settings go into force together, once config.conf holds them.
    std::optional<bool> copied =
        ChangeTablesIfSaved(tables, [&](const CTableSet &current, CTableSet &next) {
          // A setting not sent keeps its value from g_Config, so sending only domain_search_len
          // leaves the search on or off as it was.
          bool search = on ? *on : g_Config.GetDomainSearch();
          int searchLen = length ? *length : g_Config.GetDomainSearchLen();
          std::shared_ptr<CURLDatabaseO> general = current.general->Copy();
          std::shared_ptr<CURLDatabaseO> exceptions = current.exceptions->Copy();
          // A failed copy returns false: nothing is stored, and the answer is the TR_COMUN10
          // alert, as when nothing was sent.
          if (!general || !exceptions) return std::optional<bool>(false);
          // config.conf is stored before the copies get the settings; a failed store returns
          // empty, and the caller then answers the not-saved page.
          if (!g_Config.StoreChange([&](CConfig::Values &v) {
                v.domain_search = search;
                v.domain_search_len = searchLen;
              }))
            return std::optional<bool>();
          // Both copies get the same two settings before they replace the tables in next.
          for (CURLDatabaseO *db : {general.get(), exceptions.get()}) {
            db->GetList().SetDomainSearch(search);
            db->GetList().SetDomainSearchLen(searchLen);
          }
          next.general = std::move(general);
          next.exceptions = std::move(exceptions);
          return std::optional<bool>(true);
        });
    if (!copied) {
      WriteNotSavedPage(socket, lang);
      return;
    }
    changed = *copied;
  }
  WriteText(socket, AlertAndBackAnswer(changed ? g_clIdioma.Mensaje(lang, "TR_COMUN9")
                                               : g_clIdioma.Mensaje(lang, "TR_COMUN10")));
}
