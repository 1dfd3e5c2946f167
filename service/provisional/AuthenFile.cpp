/*
 * Reads authen.conf as a fixed sequence of key/value tokens: each key must come next in order, and
 * its value is applied as soon as it is read. A failed required key stops the load; a failed
 * optional key falls back to a fixed value.
 */
#include "service/provisional/AuthenFile.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/files/Parser.h"

namespace {

// Takes the next token, which must be key; then its value into value. False when the
// key does not match or no value follows.
bool KeyValue(CParser &p, const char *key, std::string &value) {
  std::string token;
  if (p.GetToken(token) < 0) return false;
  // The token is consumed before it is compared, whether or not it matches.
  p.NextToken();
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
  // A value with no leading digits fails the key, while "300s" still gives 300.
  if (end == text.c_str()) return false;
  value = static_cast<int>(v);
  return true;
}

}  // namespace

bool LoadAuthen(const char *path, CAuthen &authen, CCacheUserAlias &alias) {
  CParser p;
  if (!path || !p.Create(path)) return false;
  std::string text;
  int number = 0;
  if (!KeyValue(p, "active", text)) return false;
  // Any value other than TRUE turns authentication off.
  authen.SetActive(text == "TRUE");
  if (!KeyNumber(p, "type", number)) return false;
  authen.SetAuthenType(static_cast<eAuthenType>(number));
  if (!KeyValue(p, "host", text) || !authen.SetAuthenHost(text.c_str())) return false;
  if (!KeyNumber(p, "port", number)) return false;
  authen.SetAuthenPort(number);
  if (!KeyNumber(p, "time", number)) return false;
  // Times below 300 are raised to 300, so 120 becomes 300.
  authen.SetAuthenTime(number < 300 ? 300 : number);
  alias.SetActive(KeyValue(p, "UserAlias", text) && text == "TRUE");
  alias.SetTTL(KeyNumber(p, "UserAliasTimeout", number) ? static_cast<unsigned long>(number)
                                                        : 604800ul);
  authen.EnableClientCert(KeyValue(p, "EnabledClientCerts", text) && text == "TRUE");
  if (KeyValue(p, "ClientCertsLDAPField", text)) authen.SetClientCertLDAPField(text.c_str());
  // User search stays on unless the key is read with a value other than TRUE.
  authen.EnableUserSearch(!KeyValue(p, "EnabledUserSearch", text) || text == "TRUE");
  return true;
}
