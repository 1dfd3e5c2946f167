// CLdapConnection is one connection to a directory server, opened for one lookup and
// closed when the object goes: referrals off, protocol version 3, a network time-out of
// 10 s for the connect, and a time limit on every operation (bind, search), so a server
// that accepts and then stalls fails the lookup instead of holding its thread.
// Plain LDAP on the OpenLDAP client library's current interface (ldap_initialize,
// ldap_sasl_bind_s with a simple bind, ldap_search_ext_s, ldap_get_values_len).
//
// Also here: the escaping of values for filters (RFC 4515) and for DNs (RFC 4514), and
// the reading of entries into owned strings. The object owns its LDAP handle and the
// last search result. One thread; no lock. The time limit is process-wide.
#pragma once

#include <ldap.h>

#include <string>
#include <vector>

namespace klv::auth {

// Seconds every bind and search may take (30 by default). Tests shorten it.
int LdapTimeLimit();
void SetLdapTimeLimit(int seconds);

// One error line in the system log, cut to 255 characters.
void LdapLog(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A value placed into a filter: '*', '(', ')', '\' and NUL become \2a, \28, \29, \5c, \00.
std::string LdapFilterValue(const char *text);
std::string LdapFilterValue(const std::string &text);
// A value placed into a DN as an attribute value: ',', '+', '"', '\', '<', '>', ';',
// '=', a leading '#' or blank and a trailing blank get a backslash; NUL becomes \00.
std::string LdapDnValue(const char *text);

class CLdapConnection {
 public:
  CLdapConnection() = default;
  ~CLdapConnection();
  CLdapConnection(const CLdapConnection &) = delete;
  CLdapConnection &operator=(const CLdapConnection &) = delete;

  // Creates the handle for host (blanks may separate several hosts) and port and sets
  // the options. False when the handle cannot be created.
  bool Open(const char *host, int port);
  // Why Open failed.
  const char *OpenError() const { return m_openError.c_str(); }
  // A simple bind; an unset DN or password binds anonymously. The library's result code.
  int Bind(const char *dn, const char *password);
  // A simple bind with exactly this DN and password (the password may not be empty).
  int BindAs(const char *dn, const char *password);
  // A subtree search returning attribute values; attrs null asks for all attributes.
  // The library's result code; the entries received stay readable until the next
  // search (also after sizeLimitExceeded).
  int Search(const char *base, const char *filter, const std::vector<std::string> *attrs);

  LDAPMessage *FirstEntry();
  LDAPMessage *NextEntry(LDAPMessage *entry);
  int CountEntries();
  // The values of attr in entry, in the directory's order (bytes as sent, UTF-8).
  std::vector<std::string> Values(LDAPMessage *entry, const char *attr);
  // The entry's DN; false when it cannot be read.
  bool Dn(LDAPMessage *entry, std::string &dn);

  LDAP *Handle() { return m_ld; }
  // Error text of a result code of this connection's library.
  static const char *ErrorText(int code);
  // True for results that say the server could not be used at all (down, unreachable,
  // timed out, busy), as opposed to a refusal by a server that answered.
  static bool ServerUnusable(int code);

 private:
  void FreeResult();

  LDAP *m_ld = nullptr;
  LDAPMessage *m_result = nullptr;
  std::string m_openError;
};

}  // namespace klv::auth
