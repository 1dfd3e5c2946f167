/*
 * Pages that show and change the conditions of one filter rule: addresses, categories, weekdays
 * and time windows, users, file types and the daily quota. Each Editar page opens its template,
 * reads NombreRegla, takes one snapshot of the decision tables and fills the template's markers.
 * Each change page first checks LANG, the rule name and its own fields, writing an error page and
 * returning false on failure. It then applies the change through ChangeRules on the tables and
 * redisplays the matching Editar page from the same query. When ChangeRules gives no result, the
 * answer is WriteNotSavedPage's.
 */
#include "admin/rules/ConditionPages.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <set>
#include <string>
#include <vector>

#include "admin/pages/PageForms.h"
#include "admin/pages/TableChanges.h"
#include "admin/rules/RulePages.h"
#include "auth/agents/ListDCServer.h"
#include "auth/directory/CacheDomains.h"
#include "auth/directory/Domains.h"
#include "auth/directory/ListLDAP.h"
#include "auth/passwords/ConfSquid.h"
#include "auth/passwords/FilePassword.h"
#include "auth/sessions/Authen.h"
#include "filter/categories/CategorySet.h"
#include "filter/categories/FileSet.h"
#include "filter/rules/Perfiles.h"
#include "filter/rules/Rule.h"
#include "foundation/text/WebEscape.h"
#include "web/catalogue/Idioma.h"
#include "web/http/Request.h"
#include "web/pages/PageOutput.h"

using namespace klv::admin;
using klv::foundation::HtmlEscape;
using namespace klv::web;
using klv::filter::CDecisionTables;
using klv::filter::CTableSet;

namespace klv::admin {

// strcasecmp makes names that differ only in case equivalent, so a NameSet keeps "Alice" and
// "alice" as one entry.
bool CaseInsensitiveLess::operator()(const std::string &a, const std::string &b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// Only digits and at most one '.' are allowed, with at least one digit and a value above zero.
// "2.5" and "3." pass; "0", ".", "1.2.3", "-1" and "" fail.
bool IsQuotaText(const char *text) {
  if (!text || !*text) return false;
  int digits = 0, dots = 0;
  for (const char *p = text; *p; ++p) {
    if (isdigit(static_cast<unsigned char>(*p)))
      ++digits;
    else if (*p == '.')
      ++dots;
    else
      return false;
  }
  return digits > 0 && dots <= 1 && strtod(text, nullptr) > 0;
}

}  // namespace klv::admin

namespace {

typedef std::set<std::string, CaseInsensitiveLess> NameSet;

// The weekday boxes DIA1 (Monday) .. DIA7 (Sunday) and the rule set's day names.
const char *const kDayFields[7] = {"DIA1", "DIA2", "DIA3", "DIA4", "DIA5", "DIA6", "DIA7"};
// kDayNames[i] is the rule-set name of the box kDayFields[i]; index 0 is Monday.
const char *const kDayNames[7] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

// A user, group or file type as the rule file keeps it: no control character, '"' or
// brace, and room on the line.
bool StorableRuleValue(const char *text) {
  return IsStorableValue(text, "{}", 1000);
}

// LANG, then NombreRegla. With creates, the name must also be one a new rule may bear,
// since the page's change may create the rule. False after the error page.
bool ReadRule(const char *query, int socket, char *lang, char *rule, bool creates) {
  if (!ReadActionLang(query, socket, lang)) return false;
  if (!ReadField(query, "NombreRegla", rule)) {
    WriteCatalogueError(socket, lang, "NO_NOMBRE_REGLA");
    return false;
  }
  // A rule name is checked for storability only on pages whose change may create the rule.
  if (creates && !IsStorableRuleName(rule)) {
    WriteCatalogueRefusal(socket, lang, "NO_NOMBRE_REGLA");
    return false;
  }
  return true;
}

// The values a reader of the rule set gives for n = 1, 2, ...
template <typename Reader>
std::vector<std::string> RuleValues(CPerfiles &rules, const char *rule, Reader read) {
  // The reader is asked for n = 1, 2, ... and the first false ends the list. A value longer than
  // kFieldSize cannot be held here.
  std::vector<std::string> out;
  char value[kFieldSize];
  for (int n = 1; (rules.*read)(rule, n, value); ++n) out.push_back(value);
  return out;
}

std::string OptionRows(const std::vector<std::string> &values) {
  std::string out;
  for (const std::string &v : values) out += OptionRow(v);
  return out;
}

// Unlike the vector version, which keeps the rule's order, this gives the rows in case-insensitive
// alphabetical order.
std::string OptionRows(const NameSet &values) {
  std::string out;
  for (const std::string &v : values) out += OptionRow(v);
  return out;
}

// A display page of one rule: the template opened, NombreRegla read (its error page
// otherwise). Null after an answer was written.
FILE *OpenRulePage(char *query, int socket, const char *name, char *lang, char *rule) {
  FILE *file = GetLangAndOpenFile(query, socket, name, lang, false);
  if (!file) return nullptr;
  if (!ReadField(query, "NombreRegla", rule)) {
    RefuseTemplate(file, socket, lang, "NO_NOMBRE_REGLA");
    return nullptr;
  }
  return file;
}

// The rule's users or groups, and the catalogue's names that the rule lacks.
void PickerSets(const std::vector<std::string> &ruleNames, bool users, NameSet &inRule,
                NameSet &offered) {
  // Each name is first asked for with a null buffer to learn its length, then read into a buffer
  // one longer. The first entry that fails ends the catalogue walk, so later names are not
  // offered. A name already in the rule, in any case, is left out of offered.
  for (const std::string &n : ruleNames) inRule.insert(n);
  int count = users ? g_CacheDomains.GetNumUsers() : g_CacheDomains.GetNumGroups();
  for (int i = 0; i < count; ++i) {
    int len =
        users ? g_CacheDomains.GetUser(i, nullptr, 0) : g_CacheDomains.GetGroup(i, nullptr, 0);
    if (len <= 0) break;
    std::vector<char> name(len + 1);
    int got = users ? g_CacheDomains.GetUser(i, name.data(), len + 1)
                    : g_CacheDomains.GetGroup(i, name.data(), len + 1);
    if (got <= 0) break;
    if (!inRule.count(name.data())) offered.insert(name.data());
  }
}

}  // namespace

// Addresses.

void EditarIPs(char *query, int socket, const char *message, CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize];
  FILE *file = OpenRulePage(query, socket, "ips", lang, rule);
  if (!file) return;
  // The temporary snapshot lives until the end of this statement, long enough for RuleValues to
  // copy the values out.
  std::vector<std::string> ips =
      RuleValues(*tables.Snapshot()->rules, rule, &CPerfiles::GetIpFromOption);
  // The rule name is HTML-escaped; the message goes in unchanged, since the caller builds it as a
  // body attribute.
  MarkerList markers = {{"$NOMBRE_REGLA$", HtmlEscape(rule)},
                        {"$MENSAJE$", message ? message : ""}};
  ServeTemplate(
      file, socket, lang,
      [&](std::string &line) {
        ReplaceMarkers(line, markers);
        ExpandListMarker(line, {{"$IPS$", [&]() { return OptionRows(ips); }}});
      },
      false);
}

bool AgregarIPs(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize], from[kFieldSize], to[kFieldSize];
  if (!ReadRule(query, socket, lang, rule, true)) return false;
  if (!ReadField(query, "DesdeIP", from) || !ReadField(query, "HastaIP", to)) {
    WriteCatalogueError(socket, lang, "NO_IP_REGLA");
    return false;
  }
  std::string text = to[0] ? std::string(from) + "-" + to : std::string(from);
  // The rule set would create a missing rule before refusing the text: try it on a
  // scratch rule first.
  COption probe(false, "probe");
  // When the scratch rule refuses the text, the rules are not touched and the page redisplays with
  // the NO_AGREGAR_IPS alert.
  bool added = probe.AddIp(text.c_str());
  if (added) {
    auto stored = ChangeRules(
        tables, [&](CPerfiles &rules) { return rules.AddIpToRule(rule, text.c_str()); });
    if (!stored) return WriteNotSavedPage(socket, lang);
    // From here, added is the rule set's own answer, so a refusal there also shows the alert.
    added = *stored;
  }
  std::string message = added ? "" : AlertMensaje(lang, "NO_AGREGAR_IPS");
  // The redisplay reads LANG and NombreRegla again from the same query.
  EditarIPs(query, socket, message.c_str(), tables);
  return true;
}

bool QuitarIPs(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize], ips[kFieldSize];
  if (!ReadRule(query, socket, lang, rule, false)) return false;
  if (!ReadField(query, "IPs", ips)) {
    WriteCatalogueError(socket, lang, "NO_IP_REGLA");
    return false;
  }
  auto removed =
      ChangeRules(tables, [&](CPerfiles &rules) { return rules.RemoveIpFromRule(rule, ips); });
  if (!removed) return WriteNotSavedPage(socket, lang);
  std::string message = *removed ? "" : AlertMensaje(lang, "NO_QUITAR_IPS");
  EditarIPs(query, socket, message.c_str(), tables);
  return true;
}

// Categories.

void EditarCategorias(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize];
  FILE *file = OpenRulePage(query, socket, "categorias", lang, rule);
  if (!file) return;
  // The snapshot is held for the whole page, so the rules and categories come from one table set
  // even if a change replaces the tables meanwhile.
  std::shared_ptr<const CTableSet> shown = tables.Snapshot();
  CPerfiles &rules = *shown->rules;
  const CCategorySet &categories = *shown->categories;
  bool uncategorized = false;
  // Without the rule's uncategorized flag, the template is refused rather than shown with a
  // guessed box.
  if (!rules.GetUncategorizedFromRule(rule, uncategorized)) {
    RefuseTemplate(file, socket, lang, "ERROR_CAMPO_UNCATEGORIZED_REGLA");
    return;
  }
  std::vector<std::string> inRule = RuleValues(rules, rule, &CPerfiles::GetCategoryFromOption);
  // Rows ordered by their whole text, so by label; identical rows once.
  std::set<std::string> rows;
  char name[kFieldSize], text[kFieldSize];
  // Content categories are walked until GetName fails. The category named "nazismo" is skipped,
  // and GuardarCategoria skips it too, so the page never shows it or changes it.
  for (int i = 0; categories.GetName(i, name, CAT_CONTENT) > 0; ++i) {
    if (strcmp(name, "nazismo") == 0) continue;
    categories.GetTranslatedCategory(lang, name, text);
    bool checked = false;
    // A box is checked only when the rule lists the category by exactly this name, case included.
    for (const std::string &c : inRule) checked = checked || c == name;
    // Each row begins with its translated label, so the set sorts rows by label; two categories
    // whose rows come out identical show once.
    rows.insert(HtmlEscape(g_clIdioma.Mensaje(lang, text)) +
                "<input type=\"checkbox\" class=\"Texto_normal\" name=\"" + HtmlEscape(name) +
                "\" " + (checked ? "checked" : "") + " ><br>");
  }
  // Rows are laid two to a table row: the first opens the table, even rows open the right cell,
  // and odd rows after the first start a new row. With 3 rows: row 1 left, row 2 right, row 3 left
  // on the next line.
  auto table = [&]() {
    std::string out;
    int n = 0;
    for (const std::string &row : rows) {
      ++n;
      if (n == 1)
        out +=
            "<table border=\"0\" width=\"100%\"><tr><td align=\"right\" class=\"Texto_normal\" "
            "width=\"29%\">";
      else if (n % 2 == 0)
        out += "</td><td  align=\"right\" class=\"Texto_normal\" width=\"71%\">";
      else
        out += "</font></td></tr><tr><td align=\"right\" class=\"Texto_normal\" width=\"29%\">";
      out += row;
    }
    // No rows gives an empty string, with no table markup.
    if (n > 0) out += "</td></tr></table>";
    return out;
  };
  MarkerList markers = {
      {"$NOMBRE_REGLA$", HtmlEscape(rule)},
      {"$NCATS$", std::to_string(categories.Size(CAT_CONTENT))},
      {"$UNCATEGORIZED_CHECKED$", uncategorized ? "checked" : ""},
  };
  ServeTemplate(
      file, socket, lang,
      [&](std::string &line) {
        ReplaceMarkers(line, markers);
        ExpandListMarker(line, {{"$CATEGORIAS$", table}});
      },
      false);
}

bool GuardarCategoria(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize], value[kFieldSize];
  if (!ReadRule(query, socket, lang, rule, true)) return false;
  auto saved = ChangeRules(tables, [&](CPerfiles &rules) {
    // The flag is set only when the field is present and exactly "on"; any other value or its
    // absence clears it.
    rules.SetUncategorizedFromRule(
        rule, ReadField(query, "Uncategorized", value) && strcmp(value, "on") == 0);
    const CCategorySet &categories = rules.Categories();
    char name[kFieldSize];
    // Every category of any kind is decided by the form: a field named after the category adds it
    // to the rule whatever its value, and no field removes it.
    for (int i = 0; categories.GetName(i, name, CAT_ANY) > 0; ++i) {
      if (strcmp(name, "nazismo") == 0) continue;
      if (ReadField(query, name, value))
        rules.AddCategoryToRule(rule, name);
      else
        rules.RemoveCategoryFromRule(rule, name);
    }
    return true;
  });
  if (!saved) return WriteNotSavedPage(socket, lang);
  EditarCategorias(query, socket, tables);
  return true;
}

// Days and time windows.

void EditarDiasHoras(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize];
  FILE *file = OpenRulePage(query, socket, "diashoras", lang, rule);
  if (!file) return;
  std::shared_ptr<const CTableSet> shown = tables.Snapshot();
  CPerfiles &rules = *shown->rules;
  bool days[7] = {false, false, false, false, false, false, false};
  // A stored day that matches none of kDayNames exactly checks no box.
  for (const std::string &d : RuleValues(rules, rule, &CPerfiles::GetDayFromOption))
    for (int i = 0; i < 7; ++i)
      if (d == kDayNames[i]) days[i] = true;
  std::vector<std::string> windows = RuleValues(rules, rule, &CPerfiles::GetPeriodFromOption);
  MarkerList markers = {{"$NOMBRE_REGLA$", HtmlEscape(rule)}};
  for (int i = 0; i < 7; ++i) {
    static const char *const kMarkers[7] = {"$DIA1$", "$DIA2$", "$DIA3$", "$DIA4$",
                                            "$DIA5$", "$DIA6$", "$DIA7$"};
    markers.push_back({kMarkers[i], days[i] ? "checked" : ""});
  }
  ServeTemplate(
      file, socket, lang,
      [&](std::string &line) {
        ReplaceMarkers(line, markers);
        ExpandListMarker(line, {{"$HORAS$", [&]() { return OptionRows(windows); }}});
      },
      false);
}

bool GuardarDia(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize], value[kFieldSize];
  if (!ReadRule(query, socket, lang, rule, true)) return false;
  auto saved = ChangeRules(tables, [&](CPerfiles &rules) {
    // All seven days are rewritten on each save: a present box adds the day, an absent one removes
    // it.
    for (int i = 0; i < 7; ++i) {
      if (ReadField(query, kDayFields[i], value))
        rules.AddDayToRule(rule, kDayNames[i]);
      else
        rules.RemoveDayFromRule(rule, kDayNames[i]);
    }
    return true;
  });
  if (!saved) return WriteNotSavedPage(socket, lang);
  EditarDiasHoras(query, socket, tables);
  return true;
}

bool AgregarIntervaloHoras(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize];
  char hourFrom[kFieldSize], hourTo[kFieldSize], minuteFrom[kFieldSize], minuteTo[kFieldSize];
  if (!ReadRule(query, socket, lang, rule, true)) return false;
  // The fields are read in this order, and the first missing one gives its own error.
  struct Field {
    const char *name;
    char *value;
    const char *error;
  } fields[] = {
      {"HoraInicio", hourFrom, CatalogueKey("NO_HORA_INICIO")},
      {"HoraFin", hourTo, CatalogueKey("NO_HORA_FIN")},
      {"MinutoInicio", minuteFrom, CatalogueKey("NO_MINUTO_INICIO")},
      {"MinutoFin", minuteTo, CatalogueKey("NO_MINUTO_FIN")},
  };
  for (const Field &f : fields) {
    if (!ReadField(query, f.name, f.value)) {
      WriteCatalogueError(socket, lang, f.error);
      return false;
    }
  }
  CHour start, end;
  start.hour = static_cast<int>(ReadNumber(hourFrom));
  start.minute = static_cast<int>(ReadNumber(minuteFrom));
  end.hour = static_cast<int>(ReadNumber(hourTo));
  end.minute = static_cast<int>(ReadNumber(minuteTo));
  std::string window = start.PrintHour();
  window += "-";
  window += end.PrintHour();
  // A window the rule would refuse is not handed over (it would create an empty rule).
  COption probe(false, "probe");
  // A window the scratch rule refuses changes nothing and redisplays the page without a message.
  // Only a missing result from ChangeRules counts as a failure; AddPeriodToRule's own answer is
  // not shown.
  if (probe.AddPeriod(window.c_str()) && !ChangeRules(tables, [&](CPerfiles &rules) {
        return rules.AddPeriodToRule(rule, window.c_str());
      }))
    return WriteNotSavedPage(socket, lang);
  EditarDiasHoras(query, socket, tables);
  return true;
}

bool QuitarIntervaloHoras(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize], window[kFieldSize];
  if (!ReadRule(query, socket, lang, rule, false)) return false;
  if (!ReadField(query, "Horas", window)) {
    WriteCatalogueError(socket, lang, "NO_HORA_INICIO");
    return false;
  }
  // The window is passed as the form sent it, undecoded, so it must match the rule's stored text.
  if (!ChangeRules(tables,
                   [&](CPerfiles &rules) { return rules.RemovePeriodFromRule(rule, window); }))
    return WriteNotSavedPage(socket, lang);
  EditarDiasHoras(query, socket, tables);
  return true;
}

// Users.

void EditarUsuarios(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize];
  FILE *file = OpenRulePage(query, socket, "usuarios", lang, rule);
  if (!file) return;
  NameSet inRule, offered;
  PickerSets(RuleValues(*tables.Snapshot()->rules, rule, &CPerfiles::GetUserFromOption), true,
             inRule, offered);
  MarkerList markers = {{"$NOMBRE_REGLA$", HtmlEscape(rule)}};
  ServeTemplate(file, socket, lang, [&](std::string &line) {
    ReplaceMarkers(line, markers);
    ExpandListMarker(line, {{"$USUARIOSNO$", [&]() { return OptionRows(offered); }},
                            {"$USUARIOSSI$", [&]() { return OptionRows(inRule); }}});
  });
}

bool AgregarUsuario(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize], user[kFieldSize];
  if (!ReadRule(query, socket, lang, rule, true)) return false;
  // The name is percent-decoded, so a user with an encoded blank or symbol is stored as typed.
  if (!ReadDecodedField(query, "UsuarioNo", user)) {
    WriteCatalogueError(socket, lang, "NO_USUARIO_REGLA");
    return false;
  }
  // Only added names are checked for storability; a removal writes no new value.
  if (!StorableRuleValue(user)) {
    WriteCatalogueRefusal(socket, lang, "NO_USUARIO_REGLA");
    return false;
  }
  if (!ChangeRules(tables, [&](CPerfiles &rules) { return rules.AddUserToRule(rule, user); }))
    return WriteNotSavedPage(socket, lang);
  EditarUsuarios(query, socket, tables);
  return true;
}

bool QuitarUsuario(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize], user[kFieldSize];
  if (!ReadRule(query, socket, lang, rule, false)) return false;
  if (!ReadDecodedField(query, "UsuariosSi", user)) {
    WriteCatalogueError(socket, lang, "NO_NOMBRE_REGLA");
    return false;
  }
  if (!ChangeRules(tables, [&](CPerfiles &rules) { return rules.RemoveUserFromRule(rule, user); }))
    return WriteNotSavedPage(socket, lang);
  EditarUsuarios(query, socket, tables);
  return true;
}

// Checking LANG and the rule name first means a malformed request does not trigger the reload. The
// rule name is not checked for storability, since nothing is written.
void RefrescarUsuarios(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize];
  if (!ReadRule(query, socket, lang, rule, false)) return;
  // The user and group cache is reloaded from every directory and password source, so the page
  // that follows offers the current names.
  g_CacheDomains.LoadCacheDomains(g_Domains, g_LDAPServers, g_DCServers, g_pclConfSquid,
                                  g_PasswordList, g_Authen.GetAuthenType(), true);
  EditarUsuarios(query, socket, tables);
}

// File types.

void EditarFicheros(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize];
  FILE *file = OpenRulePage(query, socket, "ficheros", lang, rule);
  if (!file) return;
  std::shared_ptr<const CTableSet> shown = tables.Snapshot();
  const CFileSet &fileTypes = *shown->fileTypes;
  std::vector<std::string> types = RuleValues(*shown->rules, rule, &CPerfiles::GetFileFromOption);
  // inRule shows the rule's types; offered holds the set's types that the rule lacks, compared
  // exactly.
  NameSet inRule(types.begin(), types.end()), offered;
  char name[kFieldSize];
  for (int i = 0; i < fileTypes.Size(); ++i) {
    int len = fileTypes.GetName(i, nullptr);
    // A name at least kFieldSize long, or a failed read, ends the list there; the first call, with
    // no buffer, gives the length.
    if (len <= 0 || len >= kFieldSize || fileTypes.GetName(i, name) <= 0) break;
    bool taken = false;
    for (const std::string &t : types) taken = taken || t == name;
    if (!taken) offered.insert(name);
  }
  MarkerList markers = {{"$NOMBRE_REGLA$", HtmlEscape(rule)}};
  ServeTemplate(
      file, socket, lang,
      [&](std::string &line) {
        ReplaceMarkers(line, markers);
        ExpandListMarker(line, {{"$FICHEROSNO$", [&]() { return OptionRows(offered); }},
                                {"$FICHEROSSI$", [&]() { return OptionRows(inRule); }}});
      },
      false);
}

bool GuardarFichero(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize], list[kFieldSize];
  if (!ReadRule(query, socket, lang, rule, true)) return false;
  // FicherosSi is a comma list: "exe,,zip" gives exe and zip, with empty pieces skipped. A piece
  // with a blank, or a missing field, stops the loop and refuses the whole request.
  bool good = ReadField(query, "FicherosSi", list);
  std::vector<std::string> types;
  for (const char *p = list; good && *p;) {
    const char *comma = strchr(p, ',');
    std::string piece = comma ? std::string(p, comma - p) : std::string(p);
    if (!piece.empty()) {
      // A file type is one word of the rule file.
      good = StorableRuleValue(piece.c_str()) && piece.find(' ') == std::string::npos;
      // A refused piece is still pushed, but good is then false, so the loop stops and nothing is
      // stored.
      types.push_back(piece);
    }
    p = comma ? comma + 1 : p + strlen(p);
  }
  if (!good) {
    WriteCatalogueError(socket, lang, "NO_NOMBRE_REGLA");
    return false;
  }
  // The rule's types are replaced in a copy of the rules: decisions never meet the rule
  // without its types (which would make it hold for every request).
  auto saved = ChangeRules(tables, [&](CPerfiles &rules) {
    rules.RemoveAllFilesFromRule(rule);
    for (const std::string &t : types) rules.AddFileToRule(rule, t.c_str());
    return true;
  });
  if (!saved) return WriteNotSavedPage(socket, lang);
  EditarFicheros(query, socket, tables);
  return true;
}

// Daily quota.

void EditarHoraMaxima(char *query, int socket, const char *message, CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize];
  if (!ReadActionLang(query, socket, lang)) return;
  FILE *file = OpenRulePage(query, socket, "hmaxima", lang, rule);
  if (!file) return;
  char quota[kFieldSize] = "";
  // A rule without a quota shows an empty field.
  if (!tables.Snapshot()->rules->GetHourMaxFromOption(rule, quota)) quota[0] = '\0';
  MarkerList markers = {
      {"$MENSAJE$", message ? message : ""},
      {"$NOMBRE_REGLA$", HtmlEscape(rule)},
      {"$HORA_MAXIMA$", HtmlEscape(quota)},
  };
  ServeTemplate(
      file, socket, lang, [&](std::string &line) { ReplaceMarkers(line, markers); }, false);
}

bool GuardarHoraMaxima(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize], quota[kFieldSize];
  if (!ReadRule(query, socket, lang, rule, true)) return false;
  if (!ReadDecodedField(query, "HoraMaxima", quota)) {
    WriteCatalogueError(socket, lang, "NO_NOMBRE_REGLA");
    return false;
  }
  // Only a text that is wholly a positive number reaches the rule file.
  if (!IsQuotaText(quota)) {
    WriteCatalogueError(socket, lang, "TR_HMAX7");
    return false;
  }
  auto stored =
      ChangeRules(tables, [&](CPerfiles &rules) { return rules.AddHourMaxToRule(rule, quota); });
  if (!stored) return WriteNotSavedPage(socket, lang);
  // The page redisplays either way, with TR_HMAX8 when the rule set stored the quota and
  // ACTUALIZACION_INCORRECTA when it did not.
  std::string message =
      *stored ? AlertMensaje(lang, "TR_HMAX8") : AlertMensaje(lang, "ACTUALIZACION_INCORRECTA");
  EditarHoraMaxima(query, socket, message.c_str(), tables);
  return true;
}

bool EliminarHoraMaxima(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize];
  if (!ReadRule(query, socket, lang, rule, false)) return false;
  auto removed =
      ChangeRules(tables, [&](CPerfiles &rules) { return rules.RemoveHourMaxFromRule(rule); });
  if (!removed) return WriteNotSavedPage(socket, lang);
  std::string message =
      *removed ? AlertMensaje(lang, "TR_HMAX9") : AlertMensaje(lang, "ACTUALIZACION_INCORRECTA");
  EditarHoraMaxima(query, socket, message.c_str(), tables);
  return true;
}
