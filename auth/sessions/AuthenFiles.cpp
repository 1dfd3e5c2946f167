/*
 * Reads and writes the authentication settings file. LoadAuthen asks the parser for each key in
 * turn and hands each value to g_Authen or the alias cache as soon as it is read. StoreAuthen
 * first collects the texts it needs, then writes every key through an atomic file that replaces
 * the old one only on Commit.
 */
#include "auth/sessions/AuthenFiles.h"

#include <stdio.h>

#include <string>

#include "auth/groups/CacheUserAlias.h"
#include "auth/sessions/Authen.h"
#include "foundation/files/AtomicFile.h"
#include "foundation/files/Parser.h"

namespace {

// A stored time below this is raised to it: 120 becomes 300, while 900 stays 900.
constexpr int kMinSessionTime = 300;
// 604800 seconds, seven days: the alias lifetime when the key is absent.
constexpr int kDefaultAliasTimeout = 604800;

}  // namespace

bool LoadAuthen(const char *path, CAuthen &authen, CCacheUserAlias &alias) {
  CParser parser;
  // A null path or an unreadable file returns before any setter runs, so nothing changes.
  if (!path || !parser.Create(path)) return false;

  bool active = false;
  if (!parser.GetBoolParameter("active", active)) return false;
  authen.SetActive(active);
  int type = 0;
  if (!parser.GetIntParameter("type", type)) return false;
  authen.SetAuthenType(static_cast<eAuthenType>(type));
  std::string host;
  if (!parser.GetStringParameter("host", host)) return false;
  if (!authen.SetAuthenHost(host.c_str())) return false;
  int port = 0;
  if (!parser.GetIntParameter("port", port)) return false;
  authen.SetAuthenPort(port);
  int time = 0;
  if (!parser.GetIntParameter("time", time)) return false;
  authen.SetAuthenTime(time < kMinSessionTime ? kMinSessionTime : time);

  // An optional key that is absent takes its default; its token is consumed all the same.
  bool aliasActive = false;
  if (!parser.GetBoolParameter("UserAlias", aliasActive)) aliasActive = false;
  alias.SetActive(aliasActive);
  int aliasTimeout = kDefaultAliasTimeout;
  if (!parser.GetIntParameter("UserAliasTimeout", aliasTimeout))
    aliasTimeout = kDefaultAliasTimeout;
  alias.SetTTL(aliasTimeout);
  bool certs = false;
  if (!parser.GetBoolParameter("EnabledClientCerts", certs)) certs = false;
  authen.EnableClientCert(certs);
  std::string field;
  // An absent key, or a name the setter refuses, leaves the current attribute as it was; it is not
  // cleared.
  if (parser.GetStringParameter("ClientCertsLDAPField", field))
    authen.SetClientCertLDAPField(field.c_str());
  bool userSearch = true;
  // This is the only optional flag whose default is true.
  if (!parser.GetBoolParameter("EnabledUserSearch", userSearch)) userSearch = true;
  authen.EnableUserSearch(userSearch);
  return true;
}

bool StoreAuthen(const char *path, CAuthen &authen, CCacheUserAlias &alias) {
  if (!path) return false;
  // The setters refuse texts that would break a quoted value, so these are safe to write.
  char host[CAuthen::kHostMax + 1];
  // A host taken from the machine comes back as "", so it is written empty and a reload takes the
  // machine's name again.
  authen.GetAuthenHost(host, sizeof(host));
  // The first call only measures. The buffer gets length + 1 bytes for the terminator, so length 3
  // gives 4, and the resize then drops the terminator.
  int fieldLength = authen.GetClientCertLDAPField(nullptr, 0);
  std::string field(static_cast<size_t>(fieldLength) + 1, '\0');
  authen.GetClientCertLDAPField(&field[0], fieldLength + 1);
  field.resize(static_cast<size_t>(fieldLength));

  CAtomicFile file(path);
  FILE *out = file.Stream();
  if (!out) return false;
  fprintf(out, "active %s\n", authen.GetActive() ? "TRUE" : "FALSE");
  fprintf(out, "type %d\n", static_cast<int>(authen.GetAuthenType()));
  fprintf(out, "host \"%s\"\n", host);
  fprintf(out, "port %d\n", authen.GetAuthenPort());
  fprintf(out, "time %d\n", authen.GetAuthenTime());
  fprintf(out, "UserAlias %s\n", alias.GetActive() ? "TRUE" : "FALSE");
  fprintf(out, "UserAliasTimeout %d\n", static_cast<int>(alias.GetTTL()));
  fprintf(out, authen.IsClientCertEnabled() ? "EnabledClientCerts TRUE\n"
                                            : "EnabledClientCerts FALSE\n");
  fprintf(out, "ClientCertsLDAPField \"%s\"\n", field.c_str());
  fprintf(out,
          authen.IsClientUserSearch() ? "EnabledUserSearch TRUE\n" : "EnabledUserSearch FALSE\n");
  return file.Commit();
}
