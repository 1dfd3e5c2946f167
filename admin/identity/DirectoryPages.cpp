/*
 * Serves the rule group pages, the LDAP server pages (list, order, delete, form, new, save) and
 * the bind password pages. Each change to the server list runs through ChangeServers. It copies
 * g_LDAPServers, applies the change to the copy, writes ldap.conf from that copy, and repeats the
 * change on the list in force only once the file is written, then empties the group cache. Group
 * changes to a rule go through ChangeRules on the decision tables, and the group page is then
 * shown again. Saving a server checks every field before anything changes, then leads to the
 * new-password page or the change-password page.
 */
#include "admin/identity/DirectoryPages.h"

#include <string.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "admin/pages/PageForms.h"
#include "admin/pages/TableChanges.h"
#include "admin/rules/ConditionPages.h"
#include "admin/rules/RulePages.h"
#include "auth/agents/ListDCServer.h"
#include "auth/directory/CacheDomains.h"
#include "auth/directory/Domains.h"
#include "auth/directory/LDAP.h"
#include "auth/directory/LDAPFiles.h"
#include "auth/directory/ListLDAP.h"
#include "auth/passwords/ConfSquid.h"
#include "auth/passwords/FilePassword.h"
#include "auth/sessions/Authen.h"
#include "filter/rules/Perfiles.h"
#include "foundation/system/ProgramSettings.h"
#include "foundation/text/WebEscape.h"
#include "web/http/Request.h"
#include "web/pages/PageOutput.h"

using namespace klv::admin;
using klv::foundation::HtmlEscape;
using klv::foundation::ScriptEscape;
using namespace klv::web;

namespace {

// Names that differ only in case count as one name and are listed in case-insensitive order.
typedef std::set<std::string, CaseInsensitiveLess> NameSet;

// ldap.conf lines are read by the settings parser (at most 1,024 characters, '#' starts
// a comment): a text value keeps room for its key. The admin DN and the bind password
// are stored scrambled as two hexadecimal digits a byte, so only their length matters.
constexpr size_t kMaxLdapText = 900;
// 900 / 2 gives 450 characters, which scramble to 900 digits, the same room a text value has.
constexpr size_t kMaxLdapScrambled = kMaxLdapText / 2;

// Refuses '#', text longer than maxLength (900 unless given), and whatever else IsStorableValue
// refuses.
bool StorableLdapText(const char *text, size_t maxLength = kMaxLdapText) {
  return IsStorableValue(text, "#", maxLength);
}

std::string LdapFile() {
  return KlvInstallPath("etc/ldap.conf");
}

// A getter called with a null buffer reports the length; zero or less gives "". The buffer adds
// one byte for the terminator, and the string is taken up to the first NUL.
std::string Text(const CLDAP &s, int (CLDAP::*get)(char *) const) {
  int n = (s.*get)(nullptr);
  if (n <= 0) return "";
  std::vector<char> buf(n + 1);
  (s.*get)(buf.data());
  return buf.data();
}

// Reads the user filter with the same two calls as Text.
std::string UserFilter(const CLDAP &s) {
  int n = s.GetUserFilter(nullptr);
  if (n <= 0) return "";
  std::vector<char> buf(n + 1);
  s.GetUserFilter(buf.data());
  return buf.data();
}

// For example, Number("nPort", 389) gives "nPort = 389;\n".
std::string Number(const char *name, int value) {
  return std::string(name) + " = " + std::to_string(value) + ";\n";
}

// The server form's script block. A null server gives the defaults of a new one.
std::string LdapScript(int nError, const CLDAP *s, const std::string &id) {
  // With no server, every text reads as "".
  auto text = [s](int (CLDAP::*get)(char *) const) { return s ? Text(*s, get) : ""; };
  // A new server starts with port 389, type 3, nesting level 0 and position 0. szPassword is
  // always empty, so the bind password never reaches the page. szOldName carries the name the form
  // was opened with, so a save can find the server even after a rename.
  return Number("nError", nError) + ScriptText("szServer", text(&CLDAP::GetServer)) +
         Number("nPort", s ? s->GetPort() : 389) + ScriptText("szBase", text(&CLDAP::GetBase)) +
         Number("nType", s ? s->GetType() : 3) + ScriptText("szAdmin", text(&CLDAP::GetAdmin)) +
         ScriptText("szPassword", "") + ScriptText("szUserQuery", text(&CLDAP::GetUserQuery)) +
         ScriptText("szUserName", text(&CLDAP::GetUserName)) +
         ScriptText("szUserMembershipQuery", text(&CLDAP::GetUserMembershipQuery)) +
         ScriptText("szGroupQuery", text(&CLDAP::GetGroupQuery)) +
         ScriptText("szGroupName", text(&CLDAP::GetGroupName)) +
         ScriptText("szGroupMembershipQuery", text(&CLDAP::GetGroupMembershipQuery)) +
         ScriptText("szGroupNestedMembershipQuery", "") +
         Number("nGroupNestedMembershipLevel", s ? s->GetGroupNestedMembershipLevel() : 0) +
         ScriptText("szName", id) + ScriptText("szOldName", id) +
         ScriptText("szUserFilterCriterio", s ? UserFilter(*s) : "") +
         Number("nPos", s ? s->GetOrder() : 0);
}

// Fills only $INSERT$ and serves the template.
void WriteScriptPage(FILE *file, int socket, const char *lang, const std::string &script) {
  MarkerList markers = {{"$INSERT$", script}};
  ServeTemplate(
      file, socket, lang, [&](std::string &line) { ReplaceMarkers(line, markers); }, false);
}

// The server form of the server that the field idField names (decoded).
void LdapForm(char *query, int socket, const char *idField, int nError) {
  char lang[kFieldSize], id[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "ldap", lang, false);
  if (!file) return;
  if (!ReadDecodedField(query, idField, id)) {
    RefuseTemplate(file, socket, lang, "NO_NOMBRE_LDAPSERVER");
    return;
  }
  // GetLDAP hands back an object this page owns, or null when no server has that name.
  std::unique_ptr<CLDAP> server(g_LDAPServers.GetLDAP(id));
  if (!server) {
    RefuseTemplate(file, socket, lang, "NO_LDAPSERVER");
    return;
  }
  WriteScriptPage(file, socket, lang, LdapScript(nError, server.get(), id));
}

// The two password pages: $LDAPSERVER$ and the script block.
void PasswordPage(FILE *file, int socket, const char *lang, const char *id,
                  const std::string &script) {
  // The server name is HTML-escaped because it is text typed on the page.
  MarkerList markers = {{"$LDAPSERVER$", HtmlEscape(id)}, {"$INSERT$", script}};
  ServeTemplate(
      file, socket, lang, [&](std::string &line) { ReplaceMarkers(line, markers); }, false);
}

// LANG and LDAPServer (decoded) of a list page; false after the error page.
bool ReadServerId(const char *query, int socket, char *lang, char *id) {
  if (!ReadActionLang(query, socket, lang)) return false;
  if (!ReadDecodedField(query, "LDAPServer", id)) {
    WriteCatalogueError(socket, lang, "NO_NOMBRE_LDAPSERVER");
    return false;
  }
  return true;
}

// Makes change (bool change(CListLDAP &)) to a staged copy of the servers, writes
// ldap.conf from the copy and, only once it is written, makes the same change to the
// servers in force and empties the group cache: a restart then reads what the pages
// show. kRefused when change refused the copy (nothing written), kUnsaved when the file
// could not be written (logged; nothing changed).
enum class Staged { kDone, kRefused, kUnsaved };
template <typename Change>
Staged ChangeServers(Change change) {
  CListLDAP staged;
  // Copies the servers in their order until GetAt returns null.
  for (int i = 0;; ++i) {
    std::unique_ptr<CLDAP> server(g_LDAPServers.GetAt(i));
    if (!server) break;
    staged.AddLDAP(*server);
  }
  if (!change(staged)) return Staged::kRefused;
  if (!StoreLDAP(LdapFile().c_str(), staged)) return Staged::kUnsaved;
  // The same change runs on both lists, so it has to give the same result on each.
  change(g_LDAPServers);
  ResetGroupCache();
  return Staged::kDone;
}

// LANG, NombreRegla and the group field of a group action page.
bool ReadGroupChange(const char *query, int socket, char *lang, char *rule, const char *field,
                     char *group, bool adding) {
  if (!ReadActionLang(query, socket, lang)) return false;
  if (!ReadField(query, "NombreRegla", rule)) {
    WriteCatalogueError(socket, lang, "NO_NOMBRE_REGLA");
    return false;
  }
  // Only an addition checks that the names can be stored. A removal just has to read them.
  if (adding && !IsStorableRuleName(rule)) {
    WriteCatalogueRefusal(socket, lang, "NO_NOMBRE_REGLA");
    return false;
  }
  if (!ReadDecodedField(query, field, group)) {
    WriteCatalogueError(socket, lang, "NO_GRUPO_REGLA");
    return false;
  }
  // A group added may not hold '{' or '}', and it is at most 1000 characters.
  if (adding && !IsStorableValue(group, "{}", 1000)) {
    WriteCatalogueRefusal(socket, lang, "NO_GRUPO_REGLA");
    return false;
  }
  return true;
}

}  // namespace

// Groups of a rule.

void EditarGrupos(char *query, int socket, klv::filter::CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "grupos", lang, false);
  if (!file) return;
  if (!ReadField(query, "NombreRegla", rule)) {
    RefuseTemplate(file, socket, lang, "NO_NOMBRE_REGLA");
    return;
  }
  NameSet inRule, offered;
  char value[kFieldSize];
  auto shown = tables.Snapshot();
  // The rule's groups are read from option 1 upward until GetGroupFromOption fails.
  for (int n = 1; shown->rules->GetGroupFromOption(rule, n, value); ++n) inRule.insert(value);
  int count = g_CacheDomains.GetNumGroups();
  // Offers every cached group the rule lacks. The loop stops at the first group whose name cannot
  // be read.
  for (int i = 0; i < count; ++i) {
    // Sizing call; for example, a length of 5 gives a buffer of 6.
    int len = g_CacheDomains.GetGroup(i, nullptr, 0);
    if (len <= 0) break;
    std::vector<char> name(len + 1);
    if (g_CacheDomains.GetGroup(i, name.data(), len + 1) <= 0) break;
    if (!inRule.count(name.data())) offered.insert(name.data());
  }
  auto rows = [](const NameSet &names) {
    std::string out;
    for (const std::string &n : names) out += OptionRow(n);
    return out;
  };
  MarkerList markers = {{"$NOMBRE_REGLA$", HtmlEscape(rule)}};
  ServeTemplate(file, socket, lang, [&](std::string &line) {
    ReplaceMarkers(line, markers);
    // $GRUPOSNO$ lists the groups offered and $GRUPOSSI$ lists those already in the rule, each in
    // NameSet order.
    ExpandListMarker(line, {{"$GRUPOSNO$", [&]() { return rows(offered); }},
                            {"$GRUPOSSI$", [&]() { return rows(inRule); }}});
  });
}

bool AgregarGrupo(char *query, int socket, klv::filter::CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize], group[kFieldSize];
  if (!ReadGroupChange(query, socket, lang, rule, "GrupoNo", group, true)) return false;
  // A false result from ChangeRules gives the not-saved page instead of the group page.
  if (!ChangeRules(tables, [&](CPerfiles &rules) { return rules.AddGroupToRule(rule, group); }))
    return WriteNotSavedPage(socket, lang);
  EditarGrupos(query, socket, tables);
  return true;
}

bool QuitarGrupo(char *query, int socket, klv::filter::CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize], group[kFieldSize];
  if (!ReadGroupChange(query, socket, lang, rule, "GruposSi", group, false)) return false;
  if (!ChangeRules(tables,
                   [&](CPerfiles &rules) { return rules.RemoveGroupFromRule(rule, group); }))
    return WriteNotSavedPage(socket, lang);
  EditarGrupos(query, socket, tables);
  return true;
}

void RefrescarGrupos(char *query, int socket, klv::filter::CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize];
  if (!ReadActionLang(query, socket, lang)) return;
  if (!ReadField(query, "NombreRegla", rule)) {
    WriteCatalogueError(socket, lang, "NO_NOMBRE_REGLA");
    return;
  }
  // Reloads the cached domains and groups from every source for the current identification type,
  // so the page that follows offers the fresh names.
  g_CacheDomains.LoadCacheDomains(g_Domains, g_LDAPServers, g_DCServers, g_pclConfSquid,
                                  g_PasswordList, g_Authen.GetAuthenType(), false);
  EditarGrupos(query, socket, tables);
}

// Directory servers.

void LDAPServers(char *query, int socket, const char *message) {
  char lang[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "ldapservers", lang);
  if (!file) return;
  char selected[kFieldSize];
  // When LDAPServer is present, the row with exactly that name is marked selected.
  bool haveSelected = ReadField(query, "LDAPServer", selected);
  auto rows = [&]() {
    std::string out;
    for (int i = 0;; ++i) {
      std::unique_ptr<CLDAP> server(g_LDAPServers.GetAt(i));
      if (!server) break;
      std::string id = Text(*server, &CLDAP::GetName);
      out += OptionRow(id, haveSelected && id == selected);
    }
    return out;
  };
  MarkerList markers = {{"$MENSAJE$", message ? message : ""}};
  RunPageLoop(file, socket, lang, [&](std::string &line) {
    ReplaceMarkers(line, markers);
    ExpandListMarker(line, {{"$SERVIDORES_LDAP$", rows}});
  });
}

bool SortLDAPServer(char *query, int socket) {
  char lang[kFieldSize], id[kFieldSize], order[kFieldSize];
  if (!ReadServerId(query, socket, lang, id)) return false;
  if (!ReadField(query, "Ordenar", order)) {
    WriteCatalogueError(socket, lang, "NO_ACCION_LDAPSERVER");
    return false;
  }
  // Any value other than exactly "Subir" gives up = false.
  bool up = strcmp(order, "Subir") == 0;
  // This change always returns true, so kUnsaved is the only outcome that needs checking.
  if (ChangeServers([&](CListLDAP &servers) {
        servers.MoveLDAP(id, up);
        return true;
      }) == Staged::kUnsaved)
    return WriteNotSavedPage(socket, lang);
  LDAPServers(query, socket, "");
  return true;
}

bool DelLDAPServer(char *query, int socket) {
  char lang[kFieldSize], id[kFieldSize];
  if (!ReadServerId(query, socket, lang, id)) return false;
  if (ChangeServers([&](CListLDAP &servers) {
        servers.DelLDAP(id);
        return true;
      }) == Staged::kUnsaved)
    return WriteNotSavedPage(socket, lang);
  LDAPServers(query, socket, "");
  return true;
}

void ModifyLDAPServer(char *query, int socket, int nError) {
  LdapForm(query, socket, "LDAPServer", nError);
}

void NewLDAPServer(char *query, int socket) {
  char lang[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "ldap", lang, false);
  if (!file) return;
  // The name comes as an array this page owns and frees.
  std::unique_ptr<char[]> id(g_LDAPServers.GetNewLDAPName());
  // The form is written before the server is added. The server exists only in memory, with an
  // empty address, until GuardarLDAP writes ldap.conf.
  WriteScriptPage(file, socket, lang, LdapScript(0, nullptr, id.get()));
  CLDAP server;
  server.SetName(id.get());
  g_LDAPServers.AddLDAP(server);
  ResetGroupCache();
}

bool GuardarLDAP(char *query, int socket) {
  char lang[kFieldSize], oldId[kFieldSize], id[kFieldSize];
  if (!ReadActionLang(query, socket, lang)) return false;
  if (!ReadDecodedField(query, "OldLDAPServer", oldId) ||
      !ReadDecodedField(query, "LDAPServer", id)) {
    WriteCatalogueError(socket, lang, "NO_NOMBRE_LDAPSERVER");
    return false;
  }
  // The new name is checked like any LDAP text: at most 900 characters and no '#'.
  if (!StorableLdapText(id)) {
    WriteCatalogueRefusal(socket, lang, "NO_NOMBRE_LDAPSERVER");
    return false;
  }
  // A rename onto a name another server holds reopens the form under the old name with nError 5,
  // and nothing changes.
  if (strcmp(oldId, id) != 0) {
    std::unique_ptr<CLDAP> taken(g_LDAPServers.GetLDAP(id));
    if (taken) {
      LdapForm(query, socket, "OldLDAPServer", 5);
      return false;
    }
  }
  // kText is decoded and must be storable, kScrambled is only held to 450 characters, kNumber is
  // read undecoded, and kFilter must be storable and either empty or contain '*'.
  enum Kind { kText, kScrambled, kNumber, kFilter };
  struct Setting {
    const char *field;
    Kind kind;
    const char *error;
    char value[kFieldSize];
  };
  Setting settings[] = {
      {"server", kText, CatalogueKey("NO_SERVER_LDAP"), ""},
      {"port", kNumber, CatalogueKey("NO_PORT_LDAP"), ""},
      {"base", kText, CatalogueKey("NO_BASE_LDAP"), ""},
      {"type", kNumber, CatalogueKey("NO_TYPE_LDAP"), ""},
      {"admin", kScrambled, CatalogueKey("NO_ADMIN_LDAP"), ""},
      {"user_query", kText, CatalogueKey("NO_USER_QUERY_LDAP"), ""},
      {"user_name", kText, CatalogueKey("NO_USER_NAME_LDAP"), ""},
      {"user_membership_query", kText, CatalogueKey("NO_USER_MEMBERSHIP_QUERY_LDAP"), ""},
      {"group_query", kText, CatalogueKey("NO_GROUP_QUERY_LDAP"), ""},
      {"group_name", kText, CatalogueKey("NO_GROUP_NAME_LDAP"), ""},
      {"group_membership_query", kText, CatalogueKey("NO_GROUP_MEMBERSHIP_QUERY_LDAP"), ""},
      {"group_nested_membership_level", kNumber,
       CatalogueKey("NO_GROUP_NESTED_MEMBERSHIP_LEVEL_LDAP"), ""},
      {"user_filter_criterio", kFilter, CatalogueKey("NO_USER_FILTER_LDAP"), ""},
      {"user_filter_pos", kNumber, CatalogueKey("NO_USER_ORDER"), ""},
  };
  // Fields are read in table order, and the first missing or refused field ends the request before
  // anything changes.
  for (Setting &s : settings) {
    bool present = s.kind == kNumber ? ReadField(query, s.field, s.value)
                                     : ReadDecodedField(query, s.field, s.value);
    if (!present) {
      WriteCatalogueError(socket, lang, s.error);
      return false;
    }
    bool good = true;
    if (s.kind == kText) good = StorableLdapText(s.value);
    // For example, an admin DN of 451 characters is refused.
    if (s.kind == kScrambled) good = strlen(s.value) <= kMaxLdapScrambled;
    // A filter is a '*' pattern (an empty one switches it off).
    if (s.kind == kFilter)
      good = StorableLdapText(s.value) && (!s.value[0] || strchr(s.value, '*'));
    if (!good) {
      WriteCatalogueRefusal(socket, lang, s.error);
      return false;
    }
  }
  // A null result means no server has the old name.
  std::unique_ptr<CLDAP> stored(g_LDAPServers.GetLDAP(oldId));
  if (!stored) {
    WriteCatalogueError(socket, lang, "NO_LDAPSERVER");
    return false;
  }
  // value(i) follows the order of the settings table, so reordering that table means changing
  // these indexes too.
  auto value = [&settings](int i) { return settings[i].value; };
  CLDAP record;
  record.SetName(id);
  record.SetServer(value(0));
  record.SetPort(static_cast<int>(ReadNumber(value(1))));
  record.SetBase(value(2));
  record.SetType(static_cast<int>(ReadNumber(value(3))));
  record.SetAdmin(value(4));
  record.SetUserQuery(value(5));
  record.SetUserName(value(6));
  record.SetUserMembershipQuery(value(7));
  record.SetGroupQuery(value(8));
  record.SetGroupName(value(9));
  record.SetGroupMembershipQuery(value(10));
  record.SetGroupNestedMembershipLevel(static_cast<int>(ReadNumber(value(11))));
  record.SetUserFilter(value(12));
  record.SetOrder(static_cast<int>(ReadNumber(value(13))));
  // The bind password changes only through the password page.
  record.SetPassword(Text(*stored, &CLDAP::GetPassword).c_str());
  // A server whose stored address is still empty, as a new one is, gets the new-password page
  // after this save.
  bool neverSaved = Text(*stored, &CLDAP::GetServer).empty();
  // Another page may have deleted the server since it was read.
  Staged saved =
      ChangeServers([&](CListLDAP &servers) { return servers.ModifyLDAP(oldId, record); });
  // kRefused means ModifyLDAP found no server with the old name in the copy.
  if (saved == Staged::kRefused) {
    WriteCatalogueError(socket, lang, "NO_LDAPSERVER");
    return false;
  }
  if (saved == Staged::kUnsaved)
    WriteNotSavedPage(socket, lang);
  else if (neverSaved)
    NewLDAPPassword(query, socket);
  else
    EditLDAPPassword(query, socket);
  return true;
}

// The name comes escaped like every field; decoded, the hidden field of the password form
// holds it as stored, so that the save finds the server by its name.
void EditLDAPPassword(char *query, int socket) {
  char lang[kFieldSize], id[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "editldappassword", lang, false);
  if (!file) return;
  if (!ReadDecodedField(query, "LDAPServer", id)) {
    RefuseTemplate(file, socket, lang, "NO_NOMBRE_LDAPSERVER");
    return;
  }
  // The page starts with nError 0.
  PasswordPage(file, socket, lang, id, "nError = 0;");
}

void NewLDAPPassword(char *query, int socket) {
  char lang[kFieldSize], id[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "newldappassword", lang, false);
  if (!file) return;
  if (!ReadDecodedField(query, "LDAPServer", id)) {
    RefuseTemplate(file, socket, lang, "NO_NOMBRE_LDAPSERVER");
    return;
  }
  // The name is script-escaped for the quotes around szServer.
  PasswordPage(file, socket, lang, id, "nError = 0;\nszServer = '" + ScriptEscape(id) + "';");
}

bool SaveLDAPPassword(char *query, int socket) {
  char lang[kFieldSize], id[kFieldSize], oldPassword[kFieldSize], newPassword[kFieldSize];
  // The save always answers with the change-password template, even when the request came from the
  // new-password page.
  FILE *file = GetLangAndOpenFile(query, socket, "editldappassword", lang, false);
  if (!file) return true;
  if (!ReadDecodedField(query, "LDAPServer", id)) {
    RefuseTemplate(file, socket, lang, "NO_NOMBRE_LDAPSERVER");
    return false;
  }
  if (!ReadDecodedField(query, "ldap_passwd0", oldPassword) ||
      !ReadDecodedField(query, "ldap_passwd1", newPassword) ||
      strlen(newPassword) > kMaxLdapScrambled) {
    RefuseTemplate(file, socket, lang, "NO_PASSWORD_LDAPSERVER");
    return false;
  }
  std::unique_ptr<CLDAP> server(g_LDAPServers.GetLDAP(id));
  if (!server) {
    RefuseTemplate(file, socket, lang, "NO_LDAPSERVER");
    return false;
  }
  // nError stays 2 when the old password does not match the stored one, and becomes 1 once the new
  // one is written.
  int nError = 2;
  // A server with no stored password takes an empty old password.
  if (Text(*server, &CLDAP::GetPassword) == oldPassword) {
    // server is this page's own object, so setting the password changes nothing in force until
    // ChangeServers writes the file.
    server->SetPassword(newPassword);
    Staged saved =
        ChangeServers([&](CListLDAP &servers) { return servers.ModifyLDAP(id, *server); });
    if (saved == Staged::kRefused) {
      RefuseTemplate(file, socket, lang, "NO_LDAPSERVER");
      return false;
    }
    if (saved == Staged::kUnsaved) {
      // The template is not served on this path, so it is closed here.
      fclose(file);
      return WriteNotSavedPage(socket, lang);
    }
    nError = 1;
  }
  PasswordPage(file, socket, lang, id, "nError=" + std::to_string(nError) + ";\n");
  return true;
}
