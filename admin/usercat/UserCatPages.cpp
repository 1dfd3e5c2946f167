#include "admin/usercat/UserCatPages.h"

#include <unistd.h>

#include <string>

#include "admin/pages/PageFields.h"
#include "filter/categories/CategoryFiles.h"
#include "filter/categories/CategorySet.h"
#include "filter/rules/Perfiles.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/sync/CriticalSection.h"
#include "foundation/system/ProgramSettings.h"
#include "foundation/text/WebEscape.h"
#include "process/settings/Config.h"
#include "process/settings/ProcessSettings.h"
#include "updates/client/DatabaseWriter.h"
#include "updates/client/PackageFiles.h"
#include "updates/client/State.h"
#include "web/catalogue/Idioma.h"
#include "web/pages/PageOutput.h"

using namespace klv::admin;
using namespace klv::admin::fields;
using klv::foundation::HtmlEscape;
using namespace klv::web;

namespace {

const char *const kListSuffixes[] = {"yes", "not", "ptn", "yesuser", "notuser", "ptnuser"};

std::string FilesPath(const std::string &name) {
  return KlvInstallPath(("files/" + name).c_str());
}

void ShowListWith(const char *lang, int socket, const char *text) {
  std::string query = std::string("LANG=") + lang;
  std::string message = "onload=\"alert('" + AlertText(text) + "')\"";
  EditUserCat(&query[0], socket, message.c_str());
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

}  // namespace

namespace klv::admin {

std::string UserCategoryLabel(int index) {
  char name[klv::filter::kMaxCategoryTextLen + 1];
  g_CategorySet.GetName(index, name, CAT_ANY);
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
    if (g_CategorySet.IsType(index, t.bit)) label += t.letter;
  return label + "]";
}

}  // namespace klv::admin

void EditUserCat(char *query, int socket, const char *message) {
  char lang[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "usercat", lang);
  if (!file) return;
  std::string rows;
  int total = g_CategorySet.Size(CAT_ANY);
  for (int i = total - g_CategorySet.GetUserCat(); i < total; ++i) {
    std::string label = UserCategoryLabel(i);
    rows += OptionRow(label, label);
  }
  std::string mensaje = message ? message : "";
  RunPageLoop(file, socket, lang, [&](std::string &line) {
    ReplaceAll(line, "$MENSAJE$", mensaje);
    ExpandListMarker(line, "$USERCATS$", rows);
  });
}

bool AddUserCat(char *query, int socket) {
  char lang[kFieldSize], cat[kFieldSize], types[kFieldSize];
  if (!ReadLang(query, socket, lang)) return false;
  // The change runs under the writer lock; the answer is written after it is released,
  // so a slow browser never holds up an update.
  std::string error, message;
  bool refusedName = false;
  {
    CScopedLock writer(g_csDatabaseWriter);
    if (g_CategorySet.Size(CAT_ANY) >= klv::filter::kMaxCategories) {
      error = g_clIdioma.Mensaje(g_Config.GetDefLang().c_str(), "CAT_LIMIT");
    } else if (!ReadDecodedField(query, "cat", cat)) {
      error = g_clIdioma.Mensaje(lang, "NO_CAT");
    } else if (!CCategorySet::IsValidName(cat)) {
      // The name becomes part of file names and of the category files' grammar.
      error = g_clIdioma.Mensaje(lang, "NO_CAT");
      refusedName = true;
    } else if (!ReadField(query, "types", types) || !types[0]) {
      error = g_clIdioma.Mensaje(lang, "NO_CAT_TYPES");
    } else if (g_CategorySet.GetIdx(cat) >= 0) {
      message = g_clIdioma.Mensaje(lang, "REPEATED_CAT");
    } else {
      std::string userFile = FilesPath("categoryuserex.edu");
      if (!AppendUserCatEx(g_CategorySet, cat, types, userFile.c_str()) ||
          !LoadCategorySetExFromCRP(FilesPath("list.crp").c_str(), "categoryex.edu",
                                    userFile.c_str(), g_CategorySet)) {
        error = g_clIdioma.Mensaje(lang, "CAT_ERROR");
      } else {
        g_URLDatabaseUser.AppendCategory();
        message = g_clIdioma.Mensaje(lang, "NUEVO_CAT");
      }
    }
    if (error.empty()) {
      g_CategorySetPri.AddCategory(cat, true);
      if (!StoreCatPriority(KlvInstallPath("etc/catpriority.txt").c_str(), g_CategorySetPri))
        error = g_clIdioma.Mensaje(lang, "STORE_CAT_PRIOR_ERROR");
    }
  }
  if (refusedName) {
    WriteRefusalPage(socket, error);
    return false;
  }
  if (!error.empty()) {
    WriteErrorPage(socket, error.c_str());
    return false;
  }
  ShowListWith(lang, socket, message.c_str());
  return true;
}

namespace {

enum class Deletion { kDeleted, kNotUserCategory, kInUse, kFailed, kPriorityFailed };

// The deletion itself, under the writer lock.
Deletion DeleteCategory(const char *cat) {
  CScopedLock writer(g_csDatabaseWriter);
  int index = g_CategorySet.GetIdx(cat);
  int firstUser = g_CategorySet.Size(CAT_ANY) - g_CategorySet.GetUserCat();
  if (index < 0 || index < firstUser) return Deletion::kNotUserCategory;
  if (g_Perfiles && g_Perfiles->CategoryInUse(g_CategorySet.GetMask(index)))
    return Deletion::kInUse;
  // The name as the set holds it: it names the list files below.
  char name[klv::filter::kMaxCategoryTextLen + 1];
  g_CategorySet.GetName(index, name, CAT_ANY);

  g_URLDatabase.GetList().Consolidate(g_URLDatabaseExcep.GetList());
  g_URLDatabase.GetPtnList().Consolidate(g_URLDatabaseExcep.GetPtnList());
  std::string package = FilesPath("list.crp");
  if (!WriteURLDatabaseOToCRP(g_URLDatabase, g_CategorySet, package.c_str()) ||
      !g_State.saveToCRP(package.c_str(), "status.edu") ||
      !EraseUserCatEx(g_CategorySet, index, FilesPath("categoryuserex.edu").c_str()))
    return Deletion::kFailed;
  if (CCategorySet::IsValidName(name))
    for (const char *suffix : kListSuffixes)
      unlink(FilesPath(std::string(name) + suffix + ".edu").c_str());

  g_bFiltroPreparado = false;
  Deletion result = Deletion::kDeleted;
  if (!LoadFilesFromCRP((KlvInstallPath("files") + "/").c_str(), g_CategorySet, g_URLDatabase,
                        g_URLDatabaseUser) ||
      !g_Perfiles || !g_Perfiles->Load()) {
    result = Deletion::kFailed;
  } else {
    g_CategorySetPri.RemoveCategory(name);
    if (!StoreCatPriority(KlvInstallPath("etc/catpriority.txt").c_str(), g_CategorySetPri))
      result = Deletion::kPriorityFailed;
  }
  g_bFiltroPreparado = true;
  return result;
}

}  // namespace

bool DelUserCat(char *query, int socket) {
  char lang[kFieldSize], cat[kFieldSize];
  if (!ReadLang(query, socket, lang)) return false;
  if (!ReadDecodedField(query, "cat", cat)) {
    WriteCatalogueError(socket, lang, "NO_CAT");
    return false;
  }
  switch (DeleteCategory(cat)) {
    case Deletion::kDeleted:
      ShowListWith(lang, socket, g_clIdioma.Mensaje(lang, "DELETED_CAT"));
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
    case Deletion::kPriorityFailed:
      WriteCatalogueError(socket, lang, "STORE_CAT_PRIOR_ERROR");
      return false;
  }
  return false;
}
