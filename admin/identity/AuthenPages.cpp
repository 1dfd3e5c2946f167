/*
 * Shows and saves the identification settings held by g_Authen and g_CacheUserAlias, clears the
 * identification caches, and keeps the proxy accounts of auth.conf in g_PasswordList. Each page
 * reads LANG first and fills a language template by replacing its markers. Both saves read and
 * check every field before changing anything. They then apply the change to a staged object, write
 * the file from it, and only then repeat the change on the object in force, so a failed write
 * leaves everything as it was. After the settings change, the group cache follows the new type and
 * time, and the agents' checkers are set again.
 */
#include "admin/identity/AuthenPages.h"

#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "admin/pages/PageForms.h"
#include "auth/agents/ListDCServer.h"
#include "auth/groups/CacheUserAlias.h"
#include "auth/groups/UserGroups.h"
#include "auth/passwords/FilePassword.h"
#include "auth/sessions/Authen.h"
#include "auth/sessions/AuthenFiles.h"
#include "foundation/containers/PtrList.h"
#include "foundation/system/ProgramSettings.h"
#include "foundation/text/WebEscape.h"
#include "web/http/Request.h"
#include "web/pages/PageOutput.h"

using namespace klv::admin;
using klv::foundation::HtmlEscape;
using klv::foundation::ScriptEscape;
using namespace klv::web;

namespace {

// authen.conf is read by the settings parser: '#' would start a comment in a value.
bool StorableAuthenText(const char *text, size_t maxLength) {
  // Refuses text longer than maxLength, text holding '#', and anything else IsStorableValue
  // refuses.
  return IsStorableValue(text, "#", maxLength);
}

// Only a leading '1' counts as on: "0", an empty value or any other text reads as off.
bool Switch(const char *value) {
  return value[0] == '1';
}

// AUTHEN_LDAP has no case of its own, so it and any unknown value both give the LDAP marker, and
// exactly one type marker is set to "checked".
const char *TypeMarker(eAuthenType type) {
  switch (type) {
    case AUTHEN_DCSERVER:
      return "$AUTENTICACION_DCSERVER$";
    case AUTHEN_NTLM:
      return "$AUTENTICACION_NTLM$";
    case AUTHEN_KLVPROXY:
      return "$AUTENTICACION_KLVPROXY$";
    case AUTHEN_NCSASQUID:
      return "$AUTENTICACION_NCSASQUID$";
    default:
      return "$AUTENTICACION_LDAP$";
  }
}

// The account's user name: its line up to the first ':' within 127 characters.
std::string AccountUser(const char *line) {
  // strnlen keeps the read within 127 characters. For example, "anna:secret" gives "anna"; a line
  // without ':' is returned whole.
  std::string text(line, strnlen(line, 127));
  size_t colon = text.find(':');
  return colon == std::string::npos ? text : text.substr(0, colon);
}

}  // namespace

void Autenticacion(char *query, int socket, const char *message) {
  char lang[kFieldSize];
  // A null file ends the page here with nothing more written.
  FILE *file = GetLangAndOpenFile(query, socket, "authen", lang);
  if (!file) return;
  eAuthenType type = g_Authen.GetAuthenType();
  char host[CAuthen::kHostMax + 1] = "";
  g_Authen.GetAuthenHost(host, sizeof host);
  // The call with a null buffer and size 0 only sizes the field; the extra byte leaves room for
  // the terminator, so the second call can copy the whole field.
  std::vector<char> field(g_Authen.GetClientCertLDAPField(nullptr, 0) + 1, '\0');
  g_Authen.GetClientCertLDAPField(field.data(), static_cast<int>(field.size()));
  // A type outside 1 to 5 is shown as the type its marker stands for.
  int shown = type >= AUTHEN_LDAP && type <= AUTHEN_NCSASQUID ? type : AUTHEN_LDAP;
  // The host and the certificate field are free text typed on the page, so they are HTML-escaped
  // before they go into the template.
  MarkerList markers = {
      {"$MENSAJE$", message ? message : ""},
      {"$ACTIVARAUTENTICACION$", g_Authen.GetActive() ? "checked" : ""},
      {TypeMarker(type), "checked"},
      {"$PUERTO$", std::to_string(g_Authen.GetAuthenPort())},
      {"$TIME$", std::to_string(g_Authen.GetAuthenTime())},
      {"$SERVER$", HtmlEscape(host)},
      {"$USERQUERY$", g_CacheUserAlias.GetActive() ? "checked" : ""},
      {"$USERALIASTIMEOUT$", std::to_string(g_CacheUserAlias.GetTTL())},
      {"$TIPOAUTENTICACION$", std::to_string(shown)},
      {"$CLIENTCERTS$", g_Authen.IsClientCertEnabled() ? "checked" : ""},
      {"$CLIENTCERTS_LDAPHASH$", HtmlEscape(field.data())},
      {"$USERSEARCH$", g_Authen.IsClientUserSearch() ? "checked" : ""},
  };
  RunPageLoop(file, socket, lang, [&](std::string &line) { ReplaceMarkers(line, markers); });
}

bool GuardarAutenticacion(char *query, int socket) {
  char lang[kFieldSize];
  // ReadActionLang has already written the error page when it fails.
  if (!ReadActionLang(query, socket, lang)) return false;
  char active[kFieldSize], type[kFieldSize], alias[kFieldSize], server[kFieldSize];
  char port[kFieldSize], time[kFieldSize], aliasTimeout[kFieldSize], certs[kFieldSize];
  char hashField[kFieldSize], userSearch[kFieldSize];
  // Every setting is read and checked before any is applied.
  auto refuse = [&](const char *key) {
    WriteCatalogueError(socket, lang, key);
    return false;
  };
  auto refuseValue = [&](const char *key) {
    WriteCatalogueRefusal(socket, lang, key);
    return false;
  };
  if (!ReadField(query, "Autenticacion", active)) return refuse(CatalogueKey("NO_AUTENTICACION"));
  // Only the first character is checked, so "3x" passes as type 3.
  if (!ReadField(query, "TipoAutenticacion", type) || type[0] < '1' || type[0] > '5')
    return refuse(CatalogueKey("NO_TIPO_AUTENTICACION"));
  if (!ReadField(query, "UserAlias", alias)) return refuse(CatalogueKey("NO_USER_QUERY"));
  // Free-text fields are read decoded; switches and numbers are read as they came.
  if (!ReadDecodedField(query, "server", server))
    return refuse(CatalogueKey("NO_SERVER_AUTENTICACION"));
  if (!StorableAuthenText(server, CAuthen::kHostMax))
    return refuseValue(CatalogueKey("NO_SERVER_AUTENTICACION"));
  // An empty server means the machine's own name, which must then be readable.
  char machine[CAuthen::kHostMax + 1];
  // The machine name is read only to prove it is available. The server saved stays empty.
  if (!server[0] && gethostname(machine, sizeof machine) != 0)
    return refuse(CatalogueKey("NO_SERVER_AUTENTICACION"));
  if (!ReadField(query, "port", port)) return refuse(CatalogueKey("NO_PORT_AUTENTICACION"));
  if (!ReadField(query, "time", time)) return refuse(CatalogueKey("NO_TIME_AUTENTICACION"));
  if (!ReadField(query, "UserAliasTimeout", aliasTimeout))
    return refuse(CatalogueKey("NO_USER_ALIAS_TIMEOUT"));
  if (!ReadField(query, "ClientCerts", certs)) return refuse(CatalogueKey("NO_CLIENT_CERTS"));
  if (!ReadDecodedField(query, "ClientCertsHashField", hashField))
    return refuse(CatalogueKey("NO_CLIENT_CERTS_HASH_FIELD"));
  if (!StorableAuthenText(hashField, 1000))
    return refuseValue(CatalogueKey("NO_CLIENT_CERTS_HASH_FIELD"));
  if (!ReadField(query, "UserSearch", userSearch)) return refuse(CatalogueKey("NO_CLIENT_CERTS"));

  // authen.conf is written from staged settings first; those in force change only once
  // the file holds them, so that a restart never takes back what the page showed.
  auto apply = [&](CAuthen &authen, CCacheUserAlias &userAlias) {
    // '1' to '5' map to types 1 to 5; for example, '3' minus '0' gives 3.
    authen.SetAuthenType(static_cast<eAuthenType>(type[0] - '0'));
    authen.SetActive(Switch(active));
    userAlias.SetActive(Switch(alias));
    if (!authen.SetAuthenHost(server)) return false;
    authen.SetAuthenPort(static_cast<int>(ReadNumber(port)));
    authen.SetAuthenTime(static_cast<int>(ReadNumber(time)));
    userAlias.SetTTL(static_cast<unsigned long>(ReadNumber(aliasTimeout)));
    authen.EnableClientCert(Switch(certs));
    authen.SetClientCertLDAPField(hashField);
    authen.EnableUserSearch(Switch(userSearch));
    return true;
  };
  CAuthen staged;
  CCacheUserAlias stagedAlias;
  if (!apply(staged, stagedAlias)) return refuse(CatalogueKey("NO_SERVER_AUTENTICACION"));
  // When authen.conf cannot be written, neither g_Authen nor the alias cache has changed.
  if (!StoreAuthen(KlvInstallPath("etc/authen.conf").c_str(), staged, stagedAlias))
    return WriteNotSavedPage(socket, lang);
  apply(g_Authen, g_CacheUserAlias);
  std::string message = AlertCallMensaje(lang, "CONFIG_OK");
  // The page is built after apply, so it shows the values now in force.
  Autenticacion(query, socket, message.c_str());
  // The groups now come from the new source and live as long as a login.
  g_UserGroups.SetAuthType(g_Authen.GetAuthenType());
  g_UserGroups.SetTTL(static_cast<unsigned long>(g_Authen.GetAuthenTime()));
  ResetGroupCache();
  // The checkers are asked for only while identification is on and uses domain-controller agents;
  // otherwise InitCheckers gets false.
  g_DCServers.InitCheckers(g_Authen.GetActive() && g_Authen.GetAuthenType() == AUTHEN_DCSERVER);
  return true;
}

bool BorrarAuthenCache(char *query, int socket) {
  char lang[kFieldSize];
  if (!ReadActionLang(query, socket, lang)) return false;
  g_Authen.Clear();
  g_DCServers.ResetTimers();
  // The emptied alias cache is written back to mapping_alias.dat, so a restart does not load the
  // old aliases again. An inactive cache is left alone.
  if (g_CacheUserAlias.GetActive()) {
    g_CacheUserAlias.Clear();
    g_CacheUserAlias.Store(KlvInstallPath("etc/mapping_alias.dat").c_str());
  }
  ResetGroupCache();
  Autenticacion(query, socket, AlertCallMensaje(lang, "AUTHEN_CACHE_OK").c_str());
  return true;
}

bool CGIProxyAuth(char *query, int socket) {
  char lang[kFieldSize], action[kFieldSize], user[kFieldSize], password[kFieldSize] = "";
  FILE *file = GetLangAndOpenFile(query, socket, "proxyauth", lang, false);
  // Unlike the other failures of this page, a template that cannot be opened returns true.
  if (!file) return true;
  if (!ReadField(query, "accion", action)) {
    RefuseTemplate(file, socket, lang, "NO_ACCION_LDAPSERVER");
    return false;
  }
  std::string path = KlvInstallPath("etc/auth.conf");
  // Accion '1' adds an account and '2' removes one; any other value only lists the accounts.
  if (action[0] == '1' || action[0] == '2') {
    // A ':' in the name, or a line end anywhere, would make other accounts of auth.conf.
    if (!ReadDecodedField(query, "user", user) || !user[0]) {
      RefuseTemplate(file, socket, lang, "NO_USER");
      return false;
    }
    // The template is not served on this path, so it is closed here before the catalogue refusal
    // is written.
    if (!IsStorableValue(user, ":", kFieldSize)) {
      fclose(file);
      WriteCatalogueRefusal(socket, lang, "NO_USER");
      return false;
    }
    if (action[0] == '1') {
      // The password is read only for an addition. For a removal it stays empty, and only user is
      // used.
      if (!ReadDecodedField(query, "password", password)) {
        RefuseTemplate(file, socket, lang, "NO_CLAVE");
        return false;
      }
      if (!IsStorableValue(password, "", kFieldSize)) {
        fclose(file);
        WriteCatalogueRefusal(socket, lang, "NO_CLAVE");
        return false;
      }
    }
    // auth.conf is written from a staged copy of the accounts; those in force change only
    // once the file holds them.
    std::string account = std::string(user) + ":" + password;
    auto apply = [&](CFilePassword &accounts) {
      if (action[0] == '1')
        accounts.Add(account.c_str());
      else
        accounts.Remove(user);
    };
    CFilePassword staged;
    // The staged list starts as a copy of the accounts in force, so it differs from them only by
    // this one change.
    staged.CopyFrom(g_PasswordList);
    apply(staged);
    if (!StorePasswordFile(path.c_str(), staged)) {
      fclose(file);
      WriteNotSavedPage(socket, lang);
      return true;
    }
    apply(g_PasswordList);
  }
  // The list receives lines allocated for this page, and each one is freed with delete[] once the
  // script is built.
  CPtrList accounts;
  g_PasswordList.GetPasswordList(accounts);
  std::string script = "aUsers = new Array();\n";
  int count = 0;
  for (stPtrListNode *pos = accounts.GetHeadPosition(); pos;) {
    const char *line = static_cast<const char *>(accounts.GetNext(pos));
    script +=
        "aUsers[" + std::to_string(count++) + "]='" + ScriptEscape(AccountUser(line)) + "';\n";
  }
  script += "nUsers = " + std::to_string(count) + ";\n";
  while (!accounts.IsEmpty()) delete[] static_cast<char *>(accounts.RemoveHead());
  ServeTemplate(
      file, socket, lang,
      [&](std::string &line) {
        ExpandListMarker(line, {{"$INSERT$", [&]() { return script; }}});
      },
      false);
  return true;
}
