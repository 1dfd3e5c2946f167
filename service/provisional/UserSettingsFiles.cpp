/*
 * Checks the syntax of ldap.conf, dcserver.conf and authen.conf using CParser's pair of GetToken,
 * which only looks, and NextToken, which advances. It also starts a detached thread that stores
 * the caches periodically. LoadLDAP and LoadDC read values into locals and drop them. LoadAuthen
 * applies each value to CAuthen and CCacheUserAlias as it reads, so a failure partway leaves the
 * earlier settings applied. Keys are matched in a fixed order, each followed by exactly one value
 * token.
 */
#include "service/provisional/UserSettingsFiles.h"

#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "foundation/crypto/InstallKeys.h"
#include "foundation/crypto/UriCode.h"
#include "foundation/files/Parser.h"
#include "foundation/system/ProgramSettings.h"

namespace {

// Takes the next token, which must be key; then its value into value. False when the
// key does not match or no value follows.
bool KeyValue(CParser &p, const char *key, std::string &value) {
  std::string token;
  if (p.GetToken(token) < 0) return false;
  p.NextToken();
  // The key token is consumed even when it does not match, so an optional key in LoadAuthen must
  // sit in its own position for the keys after it to match.
  if (token != key) return false;
  if (p.GetToken(value) < 0) return false;
  p.NextToken();
  return true;
}

bool KeyNumber(CParser &p, const char *key, int &value) {
  std::string text;
  if (!KeyValue(p, key, text)) return false;
  char *end = nullptr;
  long v = strtol(text.c_str(), &end, 10);
  // Only leading digits are needed: "80x" gives 80 and "x" fails. A value beyond int range is
  // simply cast.
  if (end == text.c_str()) return false;
  value = static_cast<int>(v);
  return true;
}

// An optional key of ldap.conf stands in its place when the next token has its length.
bool OptionalPresent(CParser &p, const char *key) {
  std::string token;
  // Before "name", the token "name" is 4 characters long, not 5, so "order" is treated as absent.
  return p.GetToken(token) >= 0 && token.size() == strlen(key);
}

void *UserGroupsThread(void *) {
  for (;;) {
    // The first store happens 300 s after the thread starts, and the loop never ends.
    sleep(300);
    g_UserGroups.Store(KlvInstallPath("etc/mapping_groups.dat").c_str());
    if (g_CacheUserAlias.GetActive())
      g_CacheUserAlias.Store(KlvInstallPath("etc/mapping_alias.dat").c_str());
  }
  return nullptr;
}

}  // namespace

bool LoadLDAP(const char *path, CListLDAP &) {
  CParser p;
  if (!path || !p.Create(path)) return false;
  // These twelve keys must appear in this order. The "server" token that was looked at to begin a
  // block is consumed here as the first key together with its value.
  static const char *const kRequired[] = {"server",      "port",       "admin",
                                          "password",    "base",       "type",
                                          "user_query",  "user_name",  "user_membership_query",
                                          "group_query", "group_name", "group_membership_query"};
  for (;;) {
    std::string token;
    // Any token other than "server" ends the file with true, so trailing unknown text is accepted.
    if (p.GetToken(token) < 0 || token != "server") return true;
    for (const char *key : kRequired) {
      std::string value;
      int number = 0;
      // port and type must parse as numbers; the other keys take any token.
      bool numeric = strcmp(key, "port") == 0 || strcmp(key, "type") == 0;
      if (numeric ? !KeyNumber(p, key, number) : !KeyValue(p, key, value)) return false;
    }
    // Each optional key is recognised only in its place in this order.
    for (const char *key : {"group_nested_membership_level", "user_filter", "order"}) {
      if (!OptionalPresent(p, key)) continue;
      std::string value;
      if (!KeyValue(p, key, value)) return false;
    }
    std::string name;
    if (!KeyValue(p, "name", name)) return false;
  }
}

bool LoadDC(const char *path, CListDCServer &) {
  CParser p;
  if (!path || !p.Create(path)) return false;
  for (;;) {
    std::string token, server, name;
    if (p.GetToken(token) < 0 || token != "server") return true;
    // KeyValue consumes the "server" that was looked at and then its value; a server with no value
    // ends the load with true.
    if (!KeyValue(p, "server", server)) return true;
    int port = 0;
    if (!KeyNumber(p, "port", port) || !KeyValue(p, "name", name)) return false;
  }
}

bool LoadAuthen(const char *path, CAuthen &authen, CCacheUserAlias &alias) {
  CParser p;
  if (!path || !p.Create(path)) return false;
  std::string text;
  int number = 0;
  if (!KeyValue(p, "active", text)) return false;
  // Only the exact value TRUE switches authentication on.
  authen.SetActive(text == "TRUE");
  if (!KeyNumber(p, "type", number)) return false;
  authen.SetAuthenType(static_cast<eAuthenType>(number));
  if (!KeyValue(p, "host", text) || !authen.SetAuthenHost(text.c_str())) return false;
  if (!KeyNumber(p, "port", number)) return false;
  authen.SetAuthenPort(number);
  if (!KeyNumber(p, "time", number)) return false;
  // Times under 300 s are raised: 120 becomes 300.
  authen.SetAuthenTime(number < 300 ? 300 : number);
  alias.SetActive(KeyValue(p, "UserAlias", text) && text == "TRUE");
  alias.SetTTL(KeyNumber(p, "UserAliasTimeout", number) ? static_cast<unsigned long>(number)
                                                        : 604800ul);
  authen.EnableClientCert(KeyValue(p, "EnabledClientCerts", text) && text == "TRUE");
  if (KeyValue(p, "ClientCertsLDAPField", text)) authen.SetClientCertLDAPField(text.c_str());
  // User search stays on when the key is absent; only a value other than TRUE turns it off.
  authen.EnableUserSearch(!KeyValue(p, "EnabledUserSearch", text) || text == "TRUE");
  return true;
}

bool StartUserGroups() {
  pthread_t thread;
  // The thread is detached, so it is never joined.
  if (pthread_create(&thread, ptattr, UserGroupsThread, nullptr) != 0) return false;
  pthread_detach(thread);
  return true;
}
