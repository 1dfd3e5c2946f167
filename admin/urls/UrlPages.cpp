#include "admin/urls/UrlPages.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "admin/pages/PageForms.h"
#include "admin/pages/TableChanges.h"
#include "admin/rules/RulePages.h"
#include "admin/urls/UrlForms.h"
#include "filter/categories/CategorySet.h"
#include "filter/categories/Mask.h"
#include "filter/rules/DecisionTables.h"
#include "filter/rules/Perfiles.h"
#include "filter/rules/Request.h"
#include "filter/urldb/URLCoci.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/system/ProgramSettings.h"
#include "foundation/text/WebEscape.h"
#include "service/decision/Categorisation.h"
#include "web/catalogue/Idioma.h"
#include "web/http/Request.h"
#include "web/pages/PageOutput.h"

using namespace klv::admin;
using klv::foundation::HtmlEscape;
using namespace klv::web;
using klv::filter::CDecisionTables;
using klv::filter::CTableSet;

namespace {

// The list format: "<installation>/files/%suser.edu", the %s taking the category's name
// and yes, not or ptn.
std::string ListFormat() {
  return KlvInstallPath("files/%suser.edu");
}

// The numbered fields name0, name1, ... up to the first number missing.
std::vector<std::string> NumberedFields(const char *query, const char *name) {
  std::vector<std::string> out;
  char field[64], value[kFieldSize];
  for (int i = 0;; ++i) {
    snprintf(field, sizeof field, "%s%d", name, i);
    if (!ReadField(query, field, value)) break;
    out.push_back(value);
  }
  return out;
}

// The decoded and normalised URL of one numbered field into out; false when it is no
// usable URL or, for an addition, one a list could not carry.
bool PrepareFieldURL(const std::string &raw, char *out, bool full, bool adding) {
  char url[kFieldSize];
  snprintf(url, sizeof url, "%s", raw.c_str());
  if (!DecodeInPlace(url) || !PrepararURL(url, out, full)) return false;
  return !adding || IsListableURL(out);
}

std::string CategoryLabel(const CCategorySet &categories, const char *lang, const char *name) {
  char text[kFieldSize];
  categories.GetTranslatedCategory(lang, name, text);
  return g_clIdioma.Mensaje(lang, text);
}

std::string ClassificationRow(const CCategorySet &categories, const char *lang, int index,
                              const char *name) {
  std::string label = HtmlEscape(CategoryLabel(categories, lang, name));
  std::string n = HtmlEscape(name);
  std::string l = HtmlEscape(lang);
  std::string types;
  static const struct {
    uint32_t bit;
    const char *letter;
  } kTypes[] = {{CAT_CONTENT, "C"},
                {CAT_WHITE, "W"},
                {CAT_BLACK, "B"},
                {CAT_SEARCH, "S"},
                {CAT_REDIRECT, "R"}};
  for (const auto &t : kTypes)
    if (categories.IsType(index, t.bit)) types += t.letter;
  return "<tr><td class=\"Texto_normal\">" + label + " [" + types +
         "]</td><td align=\"center\"><a href=\"/cgi-bin/EditarURLsUsuario?LANG=" + l +
         "&Categoria=" + n + "&LISTA=Yes\" onMouseOut=\"document.btnModificarPertenece" + n +
         ".src=BotonModificar.src;\" onMouseOver=\"document.btnModificarPertenece" + n +
         ".src=BotonModificar2.src;\">\n<img name=\"btnModificarPertenece" + n +
         "\" src=\"/plantillas/images/modificar_lista.gif\" alt=\"" + label +
         "Yes\" border=\"0\" align=\"\"></a><input type=\"checkbox\" name=\"" + n +
         "_Pertenece\" value=\"" + n +
         "\"></td><td align=\"center\"><a href=\"/cgi-bin/EditarURLsUsuario?LANG=" + l +
         "&Categoria=" + n + "&LISTA=Not\" onMouseOut=\"document.btnModificarNoPertenece" + n +
         ".src=BotonModificar.src;\" onMouseOver=\"document.btnModificarNoPertenece" + n +
         ".src=BotonModificar2.src;\">\n<img name=\"btnModificarNoPertenece" + n +
         "\" src=\"/plantillas/images/modificar_lista.gif\" alt=\"" + label +
         "Not\" border=\"0\" align=\"\"></a><input type=\"checkbox\" name=\"" + n +
         "_NoPertenece\" value=\"" + n + "\"></td></tr>";
}

// The categories of url as the decision service finds them from the URL alone, with the
// tables shown (the categories and their names from one set of decision tables).
std::string ClassificationBlock(const CTableSet &shown, const char *lang, const char *url) {
  const CCategorySet &categories = *shown.categories;
  CRequest request(url, nullptr, nullptr, nullptr, 0);
  request.SetTables(&shown);
  CMask mask;
  GetCat(&request, &mask, '3');
  std::string out = "<tr><td></td><td class=\"Texto_normal\">" +
                    HtmlEscape(g_clIdioma.Mensaje(lang, "TR_CLASIF12")) + " <b>" + HtmlEscape(url) +
                    "</b></td></tr><tr><td></td><td class=\"Texto_normal\"><ul>";
  bool any = false;
  char name[kFieldSize], text[kFieldSize];
  for (int i = 0; i < klv::filter::kMaxCategories; ++i) {
    if (!mask.IsSet(i) || categories.GetName(i, name, CAT_ANY) <= 0) continue;
    categories.GetTranslatedCategory(lang, name, text);
    out += "<li>" + HtmlEscape(text) + "</li>";
    any = true;
  }
  if (!any) out += "<li>" + HtmlEscape(g_clIdioma.Mensaje(lang, "URL_WITHOUTH_CATEGORY")) + "</li>";
  return out + "</ul></td></tr>";
}

// Rule URL lists: the page, its list field and numbered field, and the rule-set calls.
struct RuleListPage {
  const char *listMarker;
  const char *requiredField;
  const char *requiredError;
  bool (CPerfiles::*read)(const char *, int, char *);
};
const RuleListPage kYesList = {"$URLSYES$", "URLYes", CatalogueKey("NO_URLYES_REGLA"),
                               &CPerfiles::GetUrlYesFromOption};
const RuleListPage kNotList = {"$URLSNOT$", "URLNot", CatalogueKey("NO_URLNOT_REGLA"),
                               &CPerfiles::GetUrlNotFromOption};

void EditRuleList(const RuleListPage &page, char *query, int socket, const char *message,
                  CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize];
  // Each template's name is spelled out here so that the content test sees it.
  FILE *file = &page == &kYesList ? GetLangAndOpenFile(query, socket, "urlsyes", lang, false)
                                  : GetLangAndOpenFile(query, socket, "urlsnot", lang, false);
  if (!file) return;
  if (!ReadField(query, "NombreRegla", rule)) {
    RefuseTemplate(file, socket, lang, "NO_NOMBRE_REGLA");
    return;
  }
  std::string rows;
  char url[kFieldSize];
  auto shown = tables.Snapshot();
  for (int n = 1; (shown->rules.get()->*page.read)(rule, n, url); ++n) rows += URLRow(url);
  MarkerList markers = {{"$NOMBRE_REGLA$", HtmlEscape(rule)},
                        {"$MENSAJE$", message ? message : ""}};
  ServeTemplate(
      file, socket, lang,
      [&](std::string &line) {
        ReplaceMarkers(line, markers);
        ExpandListMarker(line, {{page.listMarker, [&]() { return rows; }}});
      },
      false);
}

// Adds or removes the URLs of the numbered fields; op is the rule-set call.
bool ChangeRuleList(const RuleListPage &page, char *query, int socket, const char *numbered,
                    bool adding, bool (CPerfiles::*op)(const char *, const char *),
                    CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize], dummy[kFieldSize];
  if (!ReadActionLang(query, socket, lang)) return false;
  if (!ReadField(query, "NombreRegla", rule)) {
    WriteCatalogueError(socket, lang, "NO_NOMBRE_REGLA");
    return false;
  }
  if (adding && !IsStorableRuleName(rule)) {
    WriteCatalogueRefusal(socket, lang, "NO_NOMBRE_REGLA");
    return false;
  }
  if (!ReadField(query, page.requiredField, dummy)) {
    WriteCatalogueError(socket, lang, page.requiredError);
    return false;
  }
  // A brace would end the rule's block in the rule file, which the rule set refuses
  // without a word: such a URL is refused with its reason before anything changes.
  for (const std::string &raw : NumberedFields(query, numbered)) {
    char url[kFieldSize];
    if (adding && PrepareFieldURL(raw, url, false, true) && strpbrk(url, "{}")) {
      WriteCatalogueRefusal(socket, lang, "URL_CON_LLAVES");
      return false;
    }
  }
  // Every URL of the page in one change of a copy of the rules.
  auto message = ChangeRules(tables, [&](CPerfiles &rules) {
    std::string text;
    for (const std::string &raw : NumberedFields(query, numbered)) {
      char url[kFieldSize];
      if (!PrepareFieldURL(raw, url, false, adding)) {
        text = AlertMensaje(lang, "URL_INCORRECTA");
        continue;
      }
      (rules.*op)(rule, url);
      text.clear();
    }
    return text;
  });
  if (!message) return WriteNotSavedPage(socket, lang);
  EditRuleList(page, query, socket, message->c_str(), tables);
  return true;
}

// A user list: Categoria and LISTA, and the masks they give.
struct UserList {
  char category[kFieldSize];
  char list[kFieldSize];
  bool yesList = false;
  CMask yes, no;
};

// LANG, Categoria and LISTA of an action page; false after the error page.
bool ReadUserList(const char *query, int socket, char *lang, UserList &l) {
  if (!ReadActionLang(query, socket, lang)) return false;
  if (!ReadField(query, "Categoria", l.category)) {
    WriteCatalogueError(socket, lang, "NO_CATEGORIA_REGLA");
    return false;
  }
  if (!ReadField(query, "LISTA", l.list)) {
    WriteCatalogueError(socket, lang, "NO_LISTA");
    return false;
  }
  l.yesList = strcmp(l.list, "Yes") == 0;
  return true;
}

// The masks of the list's category in the categories of the change: the removal of a
// user category moves the indexes of those after it.
void ResolveMasks(const CCategorySet &categories, UserList &l) {
  (l.yesList ? l.yes : l.no) = categories.GetMask(l.category);
}

// Rewrites the list files of the categories in the masks from user; false when that
// failed.
bool WriteUserLists(const CURLDatabaseO &user, const CCategorySet &categories, const UserList &l) {
  return WriteURLDatabase(user, l.yes, l.no, categories, ListFormat().c_str());
}

// Adds or removes the URLs of the numbered fields in user (a copy of the lists in force)
// and rewrites the list's files; the message of the page, or empty when the files could
// not be written (the copy is then not to go into force).
std::optional<std::string> ChangeUserList(const CCategorySet &categories, CURLDatabaseO &user,
                                          const char *query, const char *lang, UserList &l,
                                          bool adding) {
  ResolveMasks(categories, l);
  bool redirect = categories.InType(l.yes, CAT_REDIRECT);
  std::string message;
  bool changed = false;
  for (const std::string &raw :
       NumberedFields(query, adding ? "AgregarURLUsuario" : "QuitarURLUsuario")) {
    char text[kFieldSize], url[kFieldSize];
    snprintf(text, sizeof text, "%s", raw.c_str());
    if (!DecodeInPlace(text)) {
      message = AlertMensaje(lang, "URL_INCORRECTA");
      continue;
    }
    // A redirect-type category keeps the whole text as its '#' pattern; its URL is the
    // text up to the first '*'.
    std::string pattern = text;
    if (redirect) {
      char *star = strchr(text, '*');
      if (star) star[1] = '\0';
    }
    if (!PrepararURL(text, url, true) || (adding && !IsListableURL(url)) ||
        (redirect &&
         (pattern.find('#') == std::string::npos || (adding && !IsListableURL(pattern.c_str()))))) {
      message = AlertMensaje(lang, "URL_INCORRECTA");
      continue;
    }
    changed = true;
    CURLCoci key;
    key.Create(url);
    if (adding)
      user.AddURL(key, l.yes, l.no);
    else
      user.RemoveURL(key, l.yes, l.no);
    if (redirect) {
      CURLCoci ptn;
      ptn.Create(pattern.c_str());
      if (adding)
        user.AddPtn(ptn, l.yes);
      else
        user.RemovePtn(ptn, l.yes);
    }
  }
  if (changed) {
    if (!WriteUserLists(user, categories, l)) return std::nullopt;
    if (adding) message = AlertMensaje(lang, "URL_OK");
  }
  return message;
}

// A copy of the user database in force, for a change; null (and the page's message) when
// memory runs out.
std::shared_ptr<CURLDatabaseO> CopyUserLists(const CTableSet &current, const char *lang,
                                             std::string &message) {
  std::shared_ptr<CURLDatabaseO> user = current.user->Copy();
  if (!user) message = AlertMensaje(lang, "NO_GUARDA_CAMBIOS");
  return user;
}

bool ChangeUserListPage(char *query, int socket, bool adding, CDecisionTables &tables) {
  char lang[kFieldSize], dummy[kFieldSize];
  UserList l;
  if (!ReadUserList(query, socket, lang, l)) return false;
  if (!ReadField(query, "URL", dummy)) {
    WriteCatalogueError(socket, lang, "NO_URL");
    return false;
  }
  // Every URL of the page in one change of a copy of the lists, which goes into force
  // only once the list files hold them.
  std::optional<std::string> message =
      ChangeTablesIfSaved(tables, [&](const CTableSet &current, CTableSet &next) {
        std::string text;
        std::shared_ptr<CURLDatabaseO> user = CopyUserLists(current, lang, text);
        if (!user) return std::optional<std::string>(text);
        std::optional<std::string> changed =
            ChangeUserList(*current.categories, *user, query, lang, l, adding);
        if (changed) next.user = std::move(user);
        return changed;
      });
  if (!message) return WriteNotSavedPage(socket, lang);
  EditarURLsUsuario(query, socket, message->c_str(), tables);
  return true;
}

}  // namespace

void ClasificacionURLs(char *query, int socket, const char *message, CDecisionTables &tables) {
  char lang[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "clasificacionurls", lang);
  if (!file) return;
  // The form sends the URL encoded; after a save the field holds the encoded list of the
  // URLs saved, which is no URL to classify.
  char url[kFieldSize];
  bool haveUrl = ReadDecodedField(query, "URL", url) && url[0] &&
                 strncmp(url, "ClasURL", strlen("ClasURL")) != 0;
  std::shared_ptr<const CTableSet> shown = tables.Snapshot();
  const CCategorySet &categories = *shown->categories;
  auto names = [&]() {
    std::string out;
    char name[kFieldSize];
    for (int i = 0; categories.GetName(i, name, CAT_ANY) > 0; ++i) out += HtmlEscape(name) + "<br>";
    return out;
  };
  auto rows = [&]() {
    std::string out;
    std::set<std::string> sorted;
    bool ordered = strcmp(lang, "esp") == 0;
    char name[kFieldSize];
    int n = categories.Size(CAT_ANY);
    for (int i = 0; i < n; ++i) {
      if (categories.GetName(i, name, CAT_ANY) <= 0 || strcmp(name, "nazismo") == 0) continue;
      std::string row = ClassificationRow(categories, lang, i, name);
      if (ordered)
        out += row;
      else
        sorted.insert(row);
    }
    for (const std::string &row : sorted) out += row;
    return out;
  };
  auto consult = [&]() { return haveUrl ? ClassificationBlock(*shown, lang, url) : std::string(); };
  MarkerList markers = {{"$MENSAJE$", message ? message : ""}};
  RunPageLoop(file, socket, lang, [&](std::string &line) {
    ReplaceMarkers(line, markers);
    ExpandListMarker(
        line, {{"$CATEGORIA$", names}, {"$CATEGORIAS$", rows}, {"$CATEGORIAS_CONSULTA$", consult}});
  });
}

bool GuardarClasificacionURL(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize], value[kFieldSize];
  if (!ReadActionLang(query, socket, lang)) return false;
  if (!ReadField(query, "URL", value)) {
    WriteCatalogueError(socket, lang, "NO_URL_CLASIFICACION");
    return false;
  }
  // The categories are resolved in the change too: a user category's removal moves the
  // indexes after it. Every URL of the page in one change of a copy of the lists, which
  // goes into force only once the list files hold them all.
  std::optional<std::string> message =
      ChangeTablesIfSaved(tables, [&](const CTableSet &current, CTableSet &next) {
        const CCategorySet &categories = *current.categories;
        std::string text;
        CMask yes, no;
        char name[kFieldSize], field[kFieldSize + 16], ignored[kFieldSize];
        for (int i = 0; categories.GetName(i, name, CAT_ANY) > 0; ++i) {
          snprintf(field, sizeof field, "%s_Pertenece", name);
          if (ReadField(query, field, ignored)) yes |= categories.GetMask(i);
          snprintf(field, sizeof field, "%s_NoPertenece", name);
          if (ReadField(query, field, ignored)) no |= categories.GetMask(i);
        }
        // CMask's operator! is the complement: test emptiness through bool.
        if (!static_cast<bool>(yes) && !static_cast<bool>(no))
          return std::optional<std::string>(AlertMensaje(lang, "NO_CATEGORIA"));
        std::shared_ptr<CURLDatabaseO> user = CopyUserLists(current, lang, text);
        if (!user) return std::optional<std::string>(text);
        std::vector<std::unique_ptr<CURLCoci>> keys;
        for (const std::string &raw : ReadClasURLList(value)) {
          char url[kFieldSize];
          snprintf(url, sizeof url, "%s", raw.c_str());
          if (!PrepararURL(url, url, true) || !IsListableURL(url)) {
            text = AlertMensaje(lang, "URL_INCORRECTA");
            continue;
          }
          keys.push_back(std::make_unique<CURLCoci>());
          keys.back()->Create(url);
          user->AddURL(*keys.back(), yes, no);
          text = AlertMensaje(lang, "URL_OK");
        }
        if (!keys.empty()) {
          std::vector<const CURLCoci *> added;
          for (const auto &key : keys) added.push_back(key.get());
          if (!StoreAllInURLDatabase(added, yes, no, categories, ListFormat().c_str()))
            return std::optional<std::string>();
        }
        next.user = std::move(user);
        return std::optional<std::string>(text);
      });
  if (!message) return WriteNotSavedPage(socket, lang);
  ClasificacionURLs(query, socket, message->c_str(), tables);
  return true;
}

void EditarURLsYes(char *query, int socket, const char *message, CDecisionTables &tables) {
  EditRuleList(kYesList, query, socket, message, tables);
}

bool AgregarURLYes(char *query, int socket, CDecisionTables &tables) {
  return ChangeRuleList(kYesList, query, socket, "AgregarURLYes", true, &CPerfiles::AddUrlYesToRule,
                        tables);
}

bool QuitarURLYes(char *query, int socket, CDecisionTables &tables) {
  return ChangeRuleList(kYesList, query, socket, "QuitarURLYes", false,
                        &CPerfiles::RemoveUrlYesFromRule, tables);
}

void EditarURLsNot(char *query, int socket, const char *message, CDecisionTables &tables) {
  EditRuleList(kNotList, query, socket, message, tables);
}

bool AgregarURLNot(char *query, int socket, CDecisionTables &tables) {
  return ChangeRuleList(kNotList, query, socket, "AgregarURLNot", true, &CPerfiles::AddUrlNotToRule,
                        tables);
}

bool QuitarURLNot(char *query, int socket, CDecisionTables &tables) {
  return ChangeRuleList(kNotList, query, socket, "QuitarURLNot", false,
                        &CPerfiles::RemoveUrlNotFromRule, tables);
}

void EditarURLsUsuario(char *query, int socket, const char *message, CDecisionTables &tables) {
  char lang[kFieldSize], category[kFieldSize], list[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "urlsusuario", lang, false);
  if (!file) return;
  if (!ReadField(query, "Categoria", category)) {
    RefuseTemplate(file, socket, lang, "NO_CATEGORIA_REGLA");
    return;
  }
  if (!ReadField(query, "LISTA", list)) {
    RefuseTemplate(file, socket, lang, "NO_LISTA");
    return;
  }
  std::shared_ptr<const CTableSet> shown = tables.Snapshot();
  const CCategorySet &categories = *shown->categories;
  const CURLDatabaseO &user = *shown->user;
  int index = categories.GetIdx(category);
  if (index < 0) {
    RefuseTemplate(file, socket, lang, "NO_ENCONTRADA_CATEGORIA");
    return;
  }
  std::string rows;
  char url[kFieldSize];
  if (categories.IsType(index, CAT_REDIRECT)) {
    const CSearchUrl &patterns = user.GetPtnList();
    for (int p = patterns.GetFirstPosition(index); p >= 0; p = patterns.GetNextPosition(p, index)) {
      patterns.GetAtPosition(p, url, sizeof url);
      rows += URLRow(url);
    }
  } else {
    uint16_t code = static_cast<uint16_t>(index + (strcmp(list, "Yes") == 0 ? 0 : 0x4000));
    const CListO &urls = user.GetList();
    for (int p = urls.GetFirstPosition(code); p >= 0; p = urls.GetNextPosition(p, code)) {
      urls.GetAtPosition(p, url, sizeof url);
      rows += URLRow(url);
    }
    for (int p = urls.GetFirstPositionExpressions(code); p >= 0;
         p = urls.GetNextPositionExpressions(p, code)) {
      urls.GetAtPositionExpressions(p, url, sizeof url);
      rows += URLRow(url);
    }
  }
  char text[kFieldSize];
  categories.GetTranslatedCategory(lang, category, text);
  MarkerList markers = {
      {"$NOMBRE_CATEGORIA$", HtmlEscape(category)},
      {"$NOMBRE_CATEGORIA_VIS$", HtmlEscape(text)},
      {"$LISTA$", HtmlEscape(list)},
      {"$MENSAJE$", message ? message : ""},
  };
  ServeTemplate(
      file, socket, lang,
      [&](std::string &line) {
        ReplaceMarkers(line, markers);
        ExpandListMarker(line, {{"$URLSUSUARIO$", [&]() { return rows; }}});
      },
      false);
}

bool AgregarURLUsuario(char *query, int socket, CDecisionTables &tables) {
  return ChangeUserListPage(query, socket, true, tables);
}

bool QuitarURLUsuario(char *query, int socket, CDecisionTables &tables) {
  return ChangeUserListPage(query, socket, false, tables);
}

bool QuitarAllURLsUsuario(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize];
  UserList l;
  if (!ReadUserList(query, socket, lang, l)) return false;
  // The whole list emptied in one change of a copy of the lists, which goes into force
  // only once the list files are written.
  std::optional<std::string> message =
      ChangeTablesIfSaved(tables, [&](const CTableSet &current, CTableSet &next) {
        const CCategorySet &categories = *current.categories;
        std::string text;
        ResolveMasks(categories, l);
        int index = categories.GetIdx(l.category);
        if (index >= 0) {
          std::shared_ptr<CURLDatabaseO> user = CopyUserLists(current, lang, text);
          if (!user) return std::optional<std::string>(text);
          uint16_t code = static_cast<uint16_t>(index + (l.yesList ? 0 : 0x4000));
          std::vector<std::string> entries;
          char url[kFieldSize];
          const CListO &urls = user->GetList();
          for (int p = urls.GetFirstPosition(code); p >= 0; p = urls.GetNextPosition(p, code)) {
            urls.GetAtPosition(p, url, sizeof url);
            entries.push_back(url);
          }
          for (int p = urls.GetFirstPositionExpressions(code); p >= 0;
               p = urls.GetNextPositionExpressions(p, code)) {
            urls.GetAtPositionExpressions(p, url, sizeof url);
            entries.push_back(url);
          }
          bool changed = false;
          for (const std::string &entry : entries) {
            if (!PrepareFieldURL(entry, url, true, false)) {
              text = AlertMensaje(lang, "URL_INCORRECTA");
              continue;
            }
            changed = true;
            CURLCoci key;
            key.Create(url);
            user->RemoveURL(key, l.yes, l.no);
          }
          if (changed && !WriteUserLists(*user, categories, l)) return std::optional<std::string>();
          next.user = std::move(user);
        }
        return std::optional<std::string>(text);
      });
  if (!message) return WriteNotSavedPage(socket, lang);
  EditarURLsUsuario(query, socket, message->c_str(), tables);
  return true;
}
