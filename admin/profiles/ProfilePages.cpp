#include "admin/profiles/ProfilePages.h"

#include <string.h>
#include <strings.h>

#include <functional>
#include <memory>
#include <string>

#include "admin/pages/PageFields.h"
#include "foundation/system/ProgramSettings.h"
#include "foundation/text/WebEscape.h"
#include "web/accounts/ProfileManager.h"
#include "web/catalogue/Idioma.h"
#include "web/pages/PageOutput.h"

using namespace klv::admin;
using namespace klv::admin::fields;
using klv::foundation::HtmlEscape;
using namespace klv::web;

namespace {

struct CProfileNames {
  const char *profile;
  const char *esp;
  const char *fra;
  const char *other;
};

// The first entry stands for "Administrator" and for any other profile.
const CProfileNames kNames[] = {
    {"Administrator", "Administradores", "Administrateurs", "Administrators"},
    {"Local_Administrator", "Administradores locales", "Administrateurs locaux",
     "Local Administrators"},
    {"Urls_Operator", "Operadores URLs", "Op\xe9rateurs URL", "URL Administrators"},
    {"Reports_operator", "Operadores Informes", "Op\xe9rateurs Rapports", "Report Operators"},
    {"Information_operator", "Operadores clave informaci\xf3n sensible",
     "Op\xe9rateurs cl\xe9 des informations sensibles",
     "Sensitive/confidential information operators password"},
};

const CProfileNames &NamesOf(const char *profile) {
  for (const CProfileNames &n : kNames)
    if (profile && strcmp(profile, n.profile) == 0) return n;
  return kNames[0];
}

// The list marker of each profile, in the order the lines are tested.
const struct {
  const char *marker;
  const char *profile;
} kLists[] = {{"$USERS$", "Administrator"},
              {"$USERS_LOCAL$", "Local_Administrator"},
              {"$USERS_URLS$", "Urls_Operator"},
              {"$USERS_REPORTS$", "Reports_operator"},
              {"$USERS_INFORMATION$", "Information_operator"}};

bool IsInformationOperator(const char *profile) {
  return strcasecmp(profile, "Information_operator") == 0;
}

bool IsProtectedProfile(const char *profile) {
  return strcasecmp(profile, "Administrator") == 0 || IsInformationOperator(profile);
}

std::string AccountRows(const char *profile) {
  std::string rows;
  char *name = nullptr;
  int position = 0;
  g_ProfileManager.GetFirstProfileUser(profile, name, position);
  while (name) {
    std::string n = HtmlEscape(name);
    bool active = g_ProfileManager.GetProfileUserStatus(profile, name);
    rows += "<option value=\"" + n + "\"> " + (active ? "[*]" : "[ ]") + n + " </option>\n";
    g_ProfileManager.GetNextProfileUser(profile, name, position);
  }
  return rows;
}

bool AccountExists(const char *profile, const char *user) {
  bool found = false;
  char *name = nullptr;
  int position = 0;
  g_ProfileManager.GetFirstProfileUser(profile, name, position);
  while (name) {
    if (strcmp(name, user) == 0) found = true;
    g_ProfileManager.GetNextProfileUser(profile, name, position);
  }
  return found;
}

// The account is the only active one of a profile that must keep one.
bool IsLastActiveOfProtected(const char *profile, const char *user) {
  if (!IsProtectedProfile(profile) || !g_ProfileManager.GetProfileUserStatus(profile, user))
    return false;
  int active = 0;
  char *name = nullptr;
  int position = 0;
  g_ProfileManager.GetFirstProfileUser(profile, name, position);
  while (name) {
    if (g_ProfileManager.GetProfileUserStatus(profile, name)) ++active;
    g_ProfileManager.GetNextProfileUser(profile, name, position);
  }
  return active == 1;
}

// The list page with text as an alert.
void ShowList(const char *lang, int socket, const char *text) {
  std::string query = std::string("LANG=") + lang;
  std::string message = "onload=\"alert('" + AlertText(text) + "')\"";
  EditProfile(&query[0], socket, message.c_str());
}

enum class Stored { kAll, kNothing, kAdminCfgOnly };

// Makes change to a staged copy of the profiles and writes admin.cfg from it; the
// accounts in force change only once the file holds them. Then adminlog.cfg for the
// sensitive-information operators, which a reader outside the daemon takes from the
// accounts in force: kAdminCfgOnly when only that file could not be written.
Stored ChangeAccounts(const char *profile, const std::function<void(CProfileManager &)> &change) {
  if (!g_ProfileManager.ChangeAndStore(KlvInstallPath("etc/admin.cfg").c_str(), change))
    return Stored::kNothing;
  if (!IsInformationOperator(profile)) return Stored::kAll;
  char **passwords = nullptr;
  int count = g_ProfileManager.GetPasswords(profile, passwords);
  bool written = WriteAdminLog(KlvInstallPath("etc/adminlog.cfg").c_str(), passwords, count);
  Libera(passwords, count);
  return written ? Stored::kAll : Stored::kAdminCfgOnly;
}

// The list page after a change that went through, or the page of a change that could not
// be saved.
void ShowStored(Stored stored, const char *lang, int socket, const char *done) {
  if (stored == Stored::kNothing)
    WriteNotSavedPage(socket, lang);
  else if (stored == Stored::kAdminCfgOnly)
    ShowList(lang, socket, g_clIdioma.Mensaje(lang, "NO_GUARDA_CAMBIOS"));
  else
    ShowList(lang, socket, g_clIdioma.Mensaje(lang, done));
}

// The account form, for a new account when user is null.
void ServeForm(char *query, int socket, const char *message, const char *profile, const char *user,
               bool active) {
  char lang[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "profile", lang);
  if (!file) return;
  std::string display = ProfileDisplayName(profile, lang);
  std::string cgi = ProfileFormName(profile);
  std::string shownUser = user ? HtmlEscape(user) : "";
  std::string mensaje = message ? message : "";
  RunPageLoop(file, socket, lang, [&](std::string &line) {
    ReplaceAll(line, "$MENSAJE$", mensaje);
    ReplaceAll(line, "$ACTIVEPROFILE$", active ? "checked" : "");
    ReplaceAll(line, "$USER$", shownUser);
    // A stored password never reaches a page.
    ReplaceAll(line, "$PASSWD$", "");
    ReplaceAll(line, "$PROFILE_NAME$", HtmlEscape(display));
    ReplaceAll(line, "$PROFILE_NAME_CGI$", cgi);
  });
}

// The fields the form pages need before their template: the profile, and that it exists.
bool ReadProfile(const char *query, int socket, const char *lang, char *profile) {
  if (!ReadField(query, "profile", profile)) {
    WriteCatalogueError(socket, lang, "NO_PROFILE");
    return false;
  }
  if (!g_ProfileManager.CheckProfile(profile)) {
    WriteCatalogueError(socket, lang, "NO_PROFILE_EXIST");
    return false;
  }
  return true;
}

}  // namespace

namespace klv::admin {

const char *ProfileDisplayName(const char *profile, const char *lang) {
  const CProfileNames &n = NamesOf(profile);
  if (lang && strcmp(lang, "esp") == 0) return n.esp;
  if (lang && strcmp(lang, "fra") == 0) return n.fra;
  return n.other;
}

const char *ProfileFormName(const char *profile) {
  return NamesOf(profile).profile;
}

}  // namespace klv::admin

void EditProfile(char *query, int socket, const char *message) {
  char lang[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "ident", lang);
  if (!file) return;
  std::string mensaje = message ? message : "";
  RunPageLoop(
      file, socket, lang,
      [&](std::string &line) {
        ReplaceAll(line, "$MENSAJE$", mensaje);
        for (const auto &list : kLists)
          if (ExpandListMarker(line, list.marker, AccountRows(list.profile))) break;
      },
      false);
}

void EditProfileUser(char *query, int socket, const char *message) {
  // Every field is checked before the page's header, so an error page is the only answer.
  char lang[kFieldSize], profile[kFieldSize], user[kFieldSize];
  if (!ReadLang(query, socket, lang) || !ReadProfile(query, socket, lang, profile)) return;
  if (!ReadDecodedField(query, "user", user)) {
    WriteCatalogueError(socket, lang, "NO_USER");
    return;
  }
  if (!AccountExists(profile, user)) {
    WriteCatalogueError(socket, lang, "NO_PROFILE");
    return;
  }
  ServeForm(query, socket, message, profile, user,
            g_ProfileManager.GetProfileUserStatus(profile, user));
}

void NewProfileUser(char *query, int socket, const char *message) {
  char lang[kFieldSize], profile[kFieldSize];
  if (!ReadLang(query, socket, lang) || !ReadProfile(query, socket, lang, profile)) return;
  ServeForm(query, socket, message, profile, nullptr, false);
}

bool SetProfileUser(char *query, int socket, const char *) {
  char lang[kFieldSize], profile[kFieldSize], enabled[kFieldSize], user[kFieldSize],
      newuser[kFieldSize], passwd[kFieldSize];
  if (!ReadLang(query, socket, lang)) return false;
  if (!ReadField(query, "profile", profile)) {
    WriteCatalogueError(socket, lang, "NO_PROFILE");
    return false;
  }
  if (!ReadField(query, "enabled", enabled)) {
    WriteCatalogueError(socket, lang, "NO_ACCION_LDAPSERVER");
    return false;
  }
  if (!ReadDecodedField(query, "user", user) || !ReadDecodedField(query, "newuser", newuser)) {
    WriteCatalogueError(socket, lang, "NO_USUARIO");
    return false;
  }
  // The form escapes the sensitive-information password twice.
  if (!ReadDecodedField(query, "passwd", passwd) ||
      (IsInformationOperator(profile) && !DecodeInPlace(passwd))) {
    WriteCatalogueError(socket, lang, "NO_CLAVE");
    return false;
  }
  bool active = enabled[0] == '1';
  if (!g_ProfileManager.CheckProfile(profile)) {
    WriteCatalogueError(socket, lang, "NO_PROFILE_EXIST");
    return false;
  }
  if (!newuser[0]) {
    WriteCatalogueError(socket, lang, "NO_USUARIO");
    return false;
  }
  if (!IsStorableAccountText(newuser)) {
    WriteCatalogueRefusal(socket, lang, "NO_USUARIO");
    return false;
  }
  if (!IsStorableAccountText(passwd)) {
    WriteCatalogueRefusal(socket, lang, "NO_CLAVE");
    return false;
  }
  // Unknown account, a new name another account bears, or the last active account of a
  // protected profile switched off: refused, nothing changes.
  if (!AccountExists(profile, user) ||
      (strcmp(user, newuser) != 0 && AccountExists(profile, newuser)) ||
      (!active && IsLastActiveOfProtected(profile, user))) {
    ShowList(lang, socket, g_clIdioma.Mensaje(lang, "OPERACION_ERRONEA"));
    return false;
  }
  std::unique_ptr<char[]> stored(g_ProfileManager.GetProfileUserPasswd(profile, user));
  const char *password = passwd[0] ? passwd : (stored ? stored.get() : "");
  std::string kept = password;
  Stored result = ChangeAccounts(profile, [&](CProfileManager &profiles) {
    profiles.SetProfileUser(profile, user, newuser, kept.c_str());
    profiles.SetProfileUserStatus(profile, newuser, active);
  });
  ShowStored(result, lang, socket, "NUEVO_USUARIO");
  return true;
}

bool AddProfileUser(char *query, int socket, const char *) {
  char lang[kFieldSize], profile[kFieldSize], enabled[kFieldSize], newuser[kFieldSize],
      passwd[kFieldSize];
  if (!ReadLang(query, socket, lang)) return false;
  if (!ReadField(query, "profile", profile)) {
    WriteCatalogueError(socket, lang, "NO_PROFILE");
    return false;
  }
  if (!ReadField(query, "enabled", enabled)) {
    WriteCatalogueError(socket, lang, "NO_ACCION_LDAPSERVER");
    return false;
  }
  if (!ReadDecodedField(query, "newuser", newuser)) {
    WriteCatalogueError(socket, lang, "NO_USUARIO");
    return false;
  }
  // Decoded once for every profile, so the password is stored as it was typed.
  if (!ReadDecodedField(query, "passwd", passwd)) {
    WriteCatalogueError(socket, lang, "NO_CLAVE");
    return false;
  }
  bool active = enabled[0] == '1';
  if (!g_ProfileManager.CheckProfile(profile)) {
    WriteCatalogueError(socket, lang, "NO_PROFILE_EXIST");
    return false;
  }
  if (!newuser[0]) {
    WriteCatalogueError(socket, lang, "NO_USUARIO");
    return false;
  }
  if (!IsStorableAccountText(newuser)) {
    WriteCatalogueRefusal(socket, lang, "NO_USUARIO");
    return false;
  }
  bool exists = AccountExists(profile, newuser);
  // A new account gets a password; an existing one keeps its own when the field is empty.
  if (!exists && !passwd[0]) {
    WriteCatalogueError(socket, lang, "NO_CLAVE");
    return false;
  }
  if (!IsStorableAccountText(passwd)) {
    WriteCatalogueRefusal(socket, lang, "NO_CLAVE");
    return false;
  }
  if (exists && !active && IsLastActiveOfProtected(profile, newuser)) {
    ShowList(lang, socket, g_clIdioma.Mensaje(lang, "OPERACION_ERRONEA"));
    return false;
  }
  std::unique_ptr<char[]> stored(exists ? g_ProfileManager.GetProfileUserPasswd(profile, newuser)
                                        : nullptr);
  const char *password = passwd[0] ? passwd : (stored ? stored.get() : "");
  std::string kept = password;
  Stored result = ChangeAccounts(profile, [&](CProfileManager &profiles) {
    profiles.AddProfileUser(profile, newuser);
    profiles.SetProfileUser(profile, newuser, newuser, kept.c_str());
    profiles.SetProfileUserStatus(profile, newuser, active);
  });
  ShowStored(result, lang, socket, "NUEVO_USUARIO");
  return true;
}

bool DeleteProfileUser(char *query, int socket, const char *) {
  char lang[kFieldSize], profile[kFieldSize], user[kFieldSize];
  if (!ReadLang(query, socket, lang)) return false;
  if (!ReadField(query, "profile", profile)) {
    WriteCatalogueError(socket, lang, "NO_PROFILE");
    return false;
  }
  if (!ReadDecodedField(query, "user", user)) {
    WriteCatalogueError(socket, lang, "NO_USER");
    return false;
  }
  // The protection of the last active account of a protected profile lies in the
  // profile itself; a refused deletion is reported and the file stored all the same.
  bool deleted = false;
  Stored result = ChangeAccounts(profile, [&](CProfileManager &profiles) {
    deleted = profiles.DelProfileUser(profile, user);
  });
  ShowStored(result, lang, socket, deleted ? "BORRADO_USUARIO" : "OPERACION_ERRONEA");
  return true;
}
