/*
 * Serves the rule list pages. Display pages open their language template, read a snapshot of the
 * decision tables and fill its markers. Action pages read LANG and their fields, make their change
 * through ChangeRules, and then answer with a display page built after the change, so that page
 * shows the new state. A missing field answers with a catalogue error and returns false, so
 * nothing is relayed. An exchange that could not be made answers through WriteNotSavedPage and
 * returns what that returns.
 */
#include "admin/rules/RulePages.h"

#include <string.h>

#include <string>

#include "admin/pages/PageForms.h"
#include "admin/pages/TableChanges.h"
#include "filter/rules/Perfiles.h"
#include "foundation/text/WebEscape.h"
#include "web/http/Request.h"
#include "web/pages/PageOutput.h"

using namespace klv::admin;
using klv::foundation::HtmlEscape;
using namespace klv::web;
using klv::filter::CDecisionTables;

namespace klv::admin {

bool IsStorableRuleName(const char *name) {
  return CPerfiles::IsValidRuleName(name) && !strchr(name, '"');
}

bool RuleExists(CPerfiles &rules, const char *name) {
  char found[kFieldSize];
  // Indexes start at 1, and the walk ends at the first index GetOptionByIndex refuses; a match
  // anywhere in the list counts.
  for (int i = 1; rules.GetOptionByIndex(i, found); ++i)
    if (strcmp(found, name) == 0) return true;
  return false;
}

}  // namespace klv::admin

namespace {

// The rule page of name: its action shown as the two radio buttons' states.
void WriteRulePage(FILE *file, int socket, const char *lang, const char *name, bool allow) {
  // Exactly one of the two action markers becomes "checked", so one radio button is always
  // selected; the name is HTML-escaped because it comes from the query as typed.
  MarkerList markers = {
      {"$NOMBRE_REGLA$", HtmlEscape(name)},
      {"$ACTION_REGLA$", allow ? "checked" : ""},
      {"$NO_ACTION_REGLA$", allow ? "" : "checked"},
  };
  ServeTemplate(file, socket, lang, [&](std::string &line) { ReplaceMarkers(line, markers); });
}

}  // namespace

void Reglas(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "reglas", lang);
  if (!file) return;
  char selected[kFieldSize];
  bool haveSelected = ReadField(query, "NombreRegla", selected);
  // The snapshot stays held in shown for the whole page, so rules, which refers into it, stays
  // valid while the rows are built.
  auto shown = tables.Snapshot();
  CPerfiles &rules = *shown->rules;
  auto rows = [&]() {
    std::string out, previous;
    char name[kFieldSize];
    for (int i = 1; rules.GetOptionByIndex(i, name); ++i) {
      // A name equal to the one just listed is skipped: A, A, B lists A and B once each. Only
      // neighbours are merged, so A, B, A still lists A twice.
      if (i > 1 && previous == name) continue;
      // selected is compared only when NombreRegla was read, since otherwise nothing was written
      // into it.
      out += OptionRow(name, haveSelected && strcmp(name, selected) == 0);
      previous = name;
    }
    return out;
  };
  RunPageLoop(file, socket, lang, [&](std::string &line) {
    ExpandListMarker(line, {{"$REGLAS_DE_ACCESO$", rows}});
  });
}

bool OrdenarReglas(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize], order[kFieldSize], name[kFieldSize];
  if (!ReadActionLang(query, socket, lang)) return false;
  if (!ReadField(query, "Ordenar", order)) {
    WriteCatalogueError(socket, lang, "NO_ORDENAR_REGLAS");
    return false;
  }
  if (!ReadField(query, "NombreRegla", name)) {
    WriteCatalogueError(socket, lang, "NO_NOMBRE_REGLA");
    return false;
  }
  if (!ChangeRules(tables, [&](CPerfiles &rules) {
        // Only the first character of Ordenar counts: 'S' calls OptionSubir, and any other
        // character, an empty value included, calls OptionBajar.
        return order[0] == 'S' ? rules.OptionSubir(name) : rules.OptionBajar(name);
      }))
    return WriteNotSavedPage(socket, lang);
  // Shown after the change, so the list already has its new order; true relays the request.
  Reglas(query, socket, tables);
  return true;
}

bool BorrarRegla(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize], name[kFieldSize];
  if (!ReadActionLang(query, socket, lang)) return false;
  if (!ReadField(query, "NombreRegla", name)) {
    WriteCatalogueError(socket, lang, "NO_NOMBRE_REGLA");
    return false;
  }
  if (!ChangeRules(tables, [&](CPerfiles &rules) { return rules.RemoveOption(name); }))
    return WriteNotSavedPage(socket, lang);
  Reglas(query, socket, tables);
  return true;
}

void ModificarRegla(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize], name[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "reglaindex", lang, false);
  if (!file) return;
  if (!ReadField(query, "NombreRegla", name)) {
    RefuseTemplate(file, socket, lang, "NO_NOMBRE_REGLA");
    return;
  }
  auto shown = tables.Snapshot();
  // Only an action of 1 checks the allow button; any other value checks the deny one.
  WriteRulePage(file, socket, lang, name, shown->rules->GetOptionAction(name) == 1);
}

bool RuleAction(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize], action[kFieldSize], name[kFieldSize];
  if (!ReadActionLang(query, socket, lang)) return false;
  if (!ReadField(query, "action", action)) {
    WriteCatalogueError(socket, lang, "NO_ACTION_REGLA");
    return false;
  }
  if (!ReadField(query, "NombreRegla", name)) {
    WriteCatalogueError(socket, lang, "NO_NOMBRE_REGLA");
    return false;
  }
  // A value whose first character is '0' sets the rule to allow (true); any other first character
  // sets deny.
  if (!ChangeRules(tables,
                   [&](CPerfiles &rules) { return rules.SetOptionAction(name, action[0] == '0'); }))
    return WriteNotSavedPage(socket, lang);
  ModificarRegla(query, socket, tables);
  return true;
}

bool NuevaRegla(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "reglaindex", lang, false);
  if (!file) return true;
  char name[kFieldSize] = "";
  auto named = ChangeRules(tables, [&](CPerfiles &rules) {
    if (!rules.GetNewOptionName(name)) return false;
    // The rule set creates a missing rule (deny) when a value is added to it: create it
    // with a file type, take the type away again and let the new rule allow. Decisions
    // meet the new rule only as it ends: allowing, with no condition.
    rules.AddFileToRule(name, "exe");
    rules.RemoveFileFromRule(name, "exe");
    rules.SetOptionAction(name, true);
    return true;
  });
  if (!named) {
    RefuseTemplate(file, socket, lang, "NO_GUARDA_NADA");
    return true;
  }
  // The exchange ran but no new name could be had: the refusal page is written and nothing is
  // relayed.
  if (!*named) {
    RefuseTemplate(file, socket, lang, "NO_NOMBRE_REGLA");
    return false;
  }
  WriteRulePage(file, socket, lang, name, true);
  return true;
}

void MostrarRenombrarRegla(char *query, int socket, const char *message) {
  char lang[kFieldSize], name[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "rename", lang, false);
  if (!file) return;
  if (!ReadField(query, "NombreRegla", name)) {
    RefuseTemplate(file, socket, lang, "NO_NOMBRE_REGLA");
    return;
  }
  MarkerList markers = {
      {"$NOMBRE_REGLA$", HtmlEscape(name)},
      {"$MENSAJE$", message ? message : ""},
  };
  ServeTemplate(file, socket, lang, [&](std::string &line) { ReplaceMarkers(line, markers); });
}

bool RenombrarRegla(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize], oldName[kFieldSize], newName[kFieldSize];
  if (!ReadActionLang(query, socket, lang)) return false;
  // Either name missing gives the same NO_NOMBRE_REGLA error.
  if (!ReadField(query, "NombreRegla", oldName) || !ReadField(query, "NuevoNombreRegla", newName)) {
    WriteCatalogueError(socket, lang, "NO_NOMBRE_REGLA");
    return false;
  }
  if (!IsStorableRuleName(newName)) {
    WriteCatalogueRefusal(socket, lang, "NO_NOMBRE_REGLA");
    return false;
  }
  // Renaming to the same name makes no exchange; the page is shown again with an alert, and the
  // call returns true.
  if (strcmp(oldName, newName) == 0) {
    MostrarRenombrarRegla(query, socket, AlertMensaje(lang, "MISMO_NOMBRE_REGLA").c_str());
    return true;
  }
  auto taken = ChangeRules(tables, [&](CPerfiles &rules) {
    // The clash is checked on the copy inside the exchange, so the check and the rename see the
    // same rules; true here means the name is taken and nothing was renamed.
    if (RuleExists(rules, newName)) return true;
    rules.ChangeOptionName(oldName, newName);
    return false;
  });
  if (!taken) return WriteNotSavedPage(socket, lang);
  if (*taken) {
    MostrarRenombrarRegla(query, socket, AlertMensaje(lang, "NOMBRE_REGLA_EXISTENTE").c_str());
    return true;
  }
  // The rename page reads NombreRegla from a query, so a new query naming the new rule is built
  // and passed as the writable buffer &renamed[0].
  std::string renamed = std::string("LANG=") + lang + "&NombreRegla=" + newName;
  MostrarRenombrarRegla(&renamed[0], socket, AlertMensaje(lang, "NOMBRE_REGLA_CAMBIADO").c_str());
  return true;
}
