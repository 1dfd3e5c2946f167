#include "admin/usercat/UserCatPages.h"

#include <unistd.h>

#include <string>

#include "admin/pages/PageFields.h"
#include "filter/categories/CategoryFiles.h"
#include "filter/categories/CategorySet.h"
#include "filter/rules/DecisionTables.h"
#include "filter/rules/Perfiles.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/system/ProgramSettings.h"
#include "foundation/text/WebEscape.h"
#include "process/settings/Config.h"
#include "updates/client/Consolidation.h"
#include "updates/client/PackageFiles.h"
#include "updates/client/State.h"
#include "updates/client/UpdateClient.h"
#include "web/catalogue/Idioma.h"
#include "web/pages/PageOutput.h"

using namespace klv::admin;
using namespace klv::admin::fields;
using klv::foundation::HtmlEscape;
using namespace klv::web;

namespace {

using klv::filter::CDecisionTables;
using klv::filter::CTableSet;

const char *const kListSuffixes[] = {"yes", "not", "ptn", "yesuser", "notuser", "ptnuser"};

std::string FilesPath(const std::string &name) {
  return KlvInstallPath(("files/" + name).c_str());
}

void ShowListWith(const char *lang, int socket, const char *text, CDecisionTables &tables) {
  std::string query = std::string("LANG=") + lang;
  std::string message = "onload=\"alert('" + AlertText(text) + "')\"";
  EditUserCat(&query[0], socket, message.c_str(), tables);
}

// The page of a category that an access rule uses: the text, then back to the list.
void WriteInUsePage(int socket, const char *lang, const char *text) {
  std::string body =
      std::string(
          "<html><head><script language=\"javascript\">function fnRedirect(){Accion=\""
          "/cgi-bin/EditUserCat?LANG=") +
      HtmlEscape(lang) +
      "\";window.open(Accion, window.name);}</script><title>KELVANE</title><META "
      "NAME=\"pragma\" CONTENT=\"no-cache\"><META HTTP-EQUIV=\"Cache-Control\" "
      "CONTENT=\"no-cache\"><META HTTP-EQUIV=\"expires\" CONTENT=\"Tue, 26 Aug 1997 02:15:00 "
      "GMT\"></head><body onload=\"alert('" +
      AlertText(text) + "');fnRedirect();\";></body></html>";
  WriteText(socket, NoCacheAnswer(body));
}

// A copy of a URL database for categories categories (a database in force is never
// changed); null when memory runs out.
std::shared_ptr<CURLDatabaseO> Resized(const CURLDatabaseO &db, int categories) {
  std::shared_ptr<CURLDatabaseO> copy = db.Copy();
  if (copy) copy->Create(categories);
  return copy;
}

}  // namespace

namespace klv::admin {

std::string UserCategoryLabel(const CCategorySet &categories, int index) {
  char name[klv::filter::kMaxCategoryTextLen + 1];
  categories.GetName(index, name, CAT_ANY);
  std::string label = std::string(name) + " [";
  static const struct {
    char letter;
    uint32_t bit;
  } kTypes[] = {{'C', CAT_CONTENT},
                {'W', CAT_WHITE},
                {'B', CAT_BLACK},
                {'S', CAT_SEARCH},
                {'R', CAT_REDIRECT}};
  for (const auto &t : kTypes)
    if (categories.IsType(index, t.bit)) label += t.letter;
  return label + "]";
}

}  // namespace klv::admin

void EditUserCat(char *query, int socket, const char *message, CDecisionTables &tables) {
  char lang[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "usercat", lang);
  if (!file) return;
  std::shared_ptr<const CTableSet> shown = tables.Snapshot();
  const CCategorySet &categories = *shown->categories;
  std::string rows;
  int total = categories.Size(CAT_ANY);
  for (int i = total - categories.GetUserCat(); i < total; ++i) {
    std::string label = UserCategoryLabel(categories, i);
    rows += OptionRow(label, label);
  }
  std::string mensaje = message ? message : "";
  RunPageLoop(file, socket, lang, [&](std::string &line) {
    ReplaceAll(line, "$MENSAJE$", mensaje);
    ExpandListMarker(line, "$USERCATS$", rows);
  });
}

bool AddUserCat(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize], cat[kFieldSize], types[kFieldSize];
  if (!ReadLang(query, socket, lang)) return false;
  // The change runs under a change of the tables; the answer is written after it is
  // over, so a slow browser never holds up an update.
  std::string error, message;
  bool refusedName = false, notSaved = false;
  {
    CDecisionTables::CChange change(tables);
    const CTableSet &current = change.Current();
    const CCategorySet &categories = *current.categories;
    if (categories.Size(CAT_ANY) >= klv::filter::kMaxCategories) {
      error = g_clIdioma.Mensaje(g_Config.GetDefLang().c_str(), "CAT_LIMIT");
    } else if (!ReadDecodedField(query, "cat", cat)) {
      error = g_clIdioma.Mensaje(lang, "NO_CAT");
    } else if (!CCategorySet::IsValidName(cat)) {
      // The name becomes part of file names and of the category files' grammar.
      error = g_clIdioma.Mensaje(lang, "NO_CAT");
      refusedName = true;
    } else if (!ReadField(query, "types", types) || !types[0]) {
      error = g_clIdioma.Mensaje(lang, "NO_CAT_TYPES");
    } else if (categories.GetIdx(cat) >= 0) {
      message = g_clIdioma.Mensaje(lang, "REPEATED_CAT");
    } else {
      // The categories with the new one read anew, and the tables that name categories
      // made for them (the new category comes last: the indexes of the others stay), all
      // put in force in one exchange.
      // catpriority.txt is written first, so that a category that could not be saved
      // there never goes into force; when a later step fails, it gets back the order in
      // force.
      std::string userFile = FilesPath("categoryuserex.edu");
      std::string priorityFile = KlvInstallPath("etc/catpriority.txt");
      std::shared_ptr<CCategorySet> priority = current.priority->Copy();
      priority->AddCategory(cat, true);
      auto added = std::make_shared<CCategorySet>();
      CTableSet next = current;
      if (!StoreCatPriority(priorityFile.c_str(), *priority)) {
        notSaved = true;
      } else if (!AppendUserCatEx(categories, cat, types, userFile.c_str()) ||
                 !LoadCategorySetExFromCRP(FilesPath("list.crp").c_str(), "categoryex.edu",
                                           userFile.c_str(), *added) ||
                 !(next.user = current.user->Copy()) ||
                 !(next.exceptions = Resized(*current.exceptions, added->Size(CAT_ANY)))) {
        StoreCatPriority(priorityFile.c_str(), *current.priority);
        error = g_clIdioma.Mensaje(lang, "CAT_ERROR");
      } else {
        next.user->AppendCategory();
        next.categories = added;
        next.rules = std::make_shared<CPerfiles>(*current.rules, added);
        next.priority = std::move(priority);
        change.Install(std::move(next));
        message = g_clIdioma.Mensaje(lang, "NUEVO_CAT");
      }
    }
  }
  if (notSaved) return WriteNotSavedPage(socket, lang);
  if (refusedName) {
    WriteRefusalPage(socket, error);
    return false;
  }
  if (!error.empty()) {
    WriteErrorPage(socket, error.c_str());
    return false;
  }
  ShowListWith(lang, socket, message.c_str(), tables);
  return true;
}

namespace {

enum class Deletion { kDeleted, kNotUserCategory, kInUse, kFailed, kNotSaved };

// The deletion itself, under one change of the tables.
Deletion DeleteCategory(const char *cat, CDecisionTables &decisionTables) {
  CDecisionTables::CChange change(decisionTables);
  const CTableSet &current = change.Current();
  const CCategorySet &categories = *current.categories;
  int index = categories.GetIdx(cat);
  int firstUser = categories.Size(CAT_ANY) - categories.GetUserCat();
  if (index < 0 || index < firstUser) return Deletion::kNotUserCategory;
  if (current.rules->CategoryInUse(categories.GetMask(index))) return Deletion::kInUse;
  // The name as the set holds it: it names the list files below.
  char name[klv::filter::kMaxCategoryTextLen + 1];
  categories.GetName(index, name, CAT_ANY);

  // catpriority.txt is written first: a deletion that could not be saved there changes
  // nothing; when a later step fails, it gets back the order in force.
  std::string priorityFile = KlvInstallPath("etc/catpriority.txt");
  std::shared_ptr<CCategorySet> priority = current.priority->Copy();
  priority->RemoveCategory(name);
  if (!StoreCatPriority(priorityFile.c_str(), *priority)) return Deletion::kNotSaved;
  auto failed = [&] {
    StoreCatPriority(priorityFile.c_str(), *current.priority);
    return Deletion::kFailed;
  };

  // The package is written from the general database with the exceptions merged in (the
  // indexes of the categories after this one move down by one, which the exceptions could
  // not follow); the merge is made apart, while the tables in force go on deciding.
  std::unique_ptr<CURLDatabaseO> merged =
      klv::updates::MergedDatabase(*current.general, *current.exceptions);
  std::string package = FilesPath("list.crp");
  if (!merged || !WriteURLDatabaseOToCRP(*merged, categories, package.c_str()) ||
      !g_State.saveToCRP(package.c_str(), "status.edu") ||
      !EraseUserCatEx(categories, index, FilesPath("categoryuserex.edu").c_str()))
    return failed();
  merged.reset();
  if (CCategorySet::IsValidName(name))
    for (const char *suffix : kListSuffixes)
      unlink(FilesPath(std::string(name) + suffix + ".edu").c_str());

  // The categories without this one and the rules read against them are put in force
  // together with the package read back and empty exceptions, while the tables in force
  // go on deciding until then.
  klv::updates::CPackageTables read;
  CPerfiles::CRuleList rules;
  if (!read.Read(KlvInstallPath("files") + "/", *current.general, *current.user) ||
      !CPerfiles::Read(read.Categories(), rules))
    return failed();
  CTableSet next = current;
  read.PutInto(next);
  next.exceptions =
      klv::updates::NewExceptions(*current.exceptions, next.categories->Size(CAT_ANY));
  next.rules = std::make_shared<CPerfiles>(next.categories);
  next.rules->Install(rules);
  next.priority = std::move(priority);
  change.Install(std::move(next));
  return Deletion::kDeleted;
}

}  // namespace

bool DelUserCat(char *query, int socket, CDecisionTables &tables) {
  char lang[kFieldSize], cat[kFieldSize];
  if (!ReadLang(query, socket, lang)) return false;
  if (!ReadDecodedField(query, "cat", cat)) {
    WriteCatalogueError(socket, lang, "NO_CAT");
    return false;
  }
  switch (DeleteCategory(cat, tables)) {
    case Deletion::kDeleted:
      ShowListWith(lang, socket, g_clIdioma.Mensaje(lang, "DELETED_CAT"), tables);
      return true;
    case Deletion::kNotUserCategory:
      WriteCatalogueError(socket, lang, "NO_USER_CAT");
      return false;
    case Deletion::kInUse:
      WriteInUsePage(socket, lang, g_clIdioma.Mensaje(lang, "CAT_IN_USE"));
      return false;
    case Deletion::kFailed:
      WriteCatalogueError(socket, lang, "CAT_ERROR");
      return false;
    case Deletion::kNotSaved:
      return WriteNotSavedPage(socket, lang);
  }
  return false;
}
