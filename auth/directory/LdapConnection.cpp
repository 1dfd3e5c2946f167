/*
 * Wraps one OpenLDAP client handle for a short directory lookup, plus the value escaping and
 * logging that its callers need. Open builds the URI list, creates the handle and sets its
 * options. Bind or BindAs then authenticates, and Search stores one result in m_result.
 * FirstEntry, NextEntry, CountEntries, Values and Dn read that result until the next Search or the
 * destructor frees it. Every wait is bounded by the process-wide limit read from g_timeLimit at
 * the start of each operation.
 */
#include "auth/directory/LdapConnection.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <atomic>

namespace klv::auth {
namespace {

// Seconds that Open gives the library for establishing the connection.
constexpr int kNetworkTimeout = 10;
// Atomic so SetLdapTimeLimit can run on another thread; each operation reads it once, so a change
// affects only later operations.
std::atomic<int> g_timeLimit{30};

timeval Seconds(int seconds) {
  timeval tv;
  tv.tv_sec = seconds;
  tv.tv_usec = 0;
  return tv;
}

// Writes a backslash and two lowercase hex digits, e.g. '*' (0x2a) becomes "\2a".
void AppendHex(std::string &out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  out += '\\';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

}  // namespace

int LdapTimeLimit() {
  return g_timeLimit.load(std::memory_order_relaxed);
}

void SetLdapTimeLimit(int seconds) {
  // A zero or negative value is stored as 1, e.g. SetLdapTimeLimit(0) gives a 1-second limit.
  g_timeLimit.store(seconds > 0 ? seconds : 1, std::memory_order_relaxed);
}

// vsnprintf cuts the formatted text to 255 characters plus the NUL; passing it through "%s" keeps
// any '%' in it from being read as a format.
void LdapLog(const char *format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  syslog(LOG_ERR, "%s", line);
}

// A null pointer escapes as the empty string.
std::string LdapFilterValue(const char *text) {
  return LdapFilterValue(std::string(text ? text : ""));
}

std::string LdapFilterValue(const std::string &text) {
  std::string out;
  out.reserve(text.size() + 8);
  // Iterating as unsigned char passes bytes of 0x80 and above, such as UTF-8 sequences, through
  // unchanged.
  for (unsigned char c : text) {
    if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0')
      AppendHex(out, c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

std::string LdapDnValue(const char *text) {
  std::string in(text ? text : "");
  std::string out;
  out.reserve(in.size() + 8);
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    // A NUL is hex-escaped rather than given a backslash prefix.
    if (c == '\0') {
      AppendHex(out, c);
      continue;
    }
    bool special = strchr(",+\"\\<>;=", c) != nullptr || (i == 0 && (c == '#' || c == ' ')) ||
                   (i + 1 == in.size() && c == ' ');
    if (special) out += '\\';
    out += static_cast<char>(c);
  }
  return out;
}

CLdapConnection::~CLdapConnection() {
  // The stored result is freed before the handle is unbound.
  FreeResult();
  if (m_ld) ldap_unbind_ext_s(m_ld, nullptr, nullptr);
}

void CLdapConnection::FreeResult() {
  if (m_result) ldap_msgfree(m_result);
  m_result = nullptr;
}

bool CLdapConnection::Open(const char *host, int port) {
  std::string uris;
  std::string hosts(host ? host : "");
  size_t at = 0;
  while (at < hosts.size()) {
    size_t end = hosts.find_first_of(" \t", at);
    if (end == std::string::npos) end = hosts.size();
    if (end > at) {
      std::string one = hosts.substr(at, end - at);
      // An unbracketed name containing ':' is taken as an IPv6 literal and bracketed, so the port
      // suffix stays separable.
      if (one.find(':') != std::string::npos && one[0] != '[') one = "[" + one + "]";
      if (!uris.empty()) uris += ' ';
      uris += "ldap://" + one;
      if (port > 0) uris += ":" + std::to_string(port);
    }
    at = end + 1;
  }
  if (uris.empty()) uris = port > 0 ? "ldap://:" + std::to_string(port) : "ldap://";
  // Cleared first so that a nonzero errno afterwards can be reported as the system error behind
  // the failure.
  errno = 0;
  int rc = ldap_initialize(&m_ld, uris.c_str());
  if (rc != LDAP_SUCCESS || !m_ld) {
    m_openError = errno ? strerror(errno) : ldap_err2string(rc);
    m_ld = nullptr;
    return false;
  }
  int version = LDAP_VERSION3;
  timeval network = Seconds(kNetworkTimeout);
  timeval limit = Seconds(LdapTimeLimit());
  // If any option fails, the handle is released and m_ld reset, so every later call returns
  // LDAP_SERVER_DOWN.
  if (ldap_set_option(m_ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF) != LDAP_OPT_SUCCESS ||
      ldap_set_option(m_ld, LDAP_OPT_PROTOCOL_VERSION, &version) != LDAP_OPT_SUCCESS ||
      ldap_set_option(m_ld, LDAP_OPT_NETWORK_TIMEOUT, &network) != LDAP_OPT_SUCCESS ||
      ldap_set_option(m_ld, LDAP_OPT_TIMEOUT, &limit) != LDAP_OPT_SUCCESS) {
    m_openError = "unable to set the connection options";
    ldap_unbind_ext_s(m_ld, nullptr, nullptr);
    m_ld = nullptr;
    return false;
  }
  return true;
}

int CLdapConnection::Bind(const char *dn, const char *password) {
  // A missing or empty DN or password turns into an anonymous bind, never a bind with the DN
  // alone.
  if (!dn || !*dn || !password || !*password) return BindAs(nullptr, "");
  return BindAs(dn, password);
}

int CLdapConnection::BindAs(const char *dn, const char *password) {
  if (!m_ld) return LDAP_SERVER_DOWN;
  berval cred;
  cred.bv_val = const_cast<char *>(password ? password : "");
  cred.bv_len = strlen(cred.bv_val);
  int msgid = 0;
  int rc = ldap_sasl_bind(m_ld, dn, LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, &msgid);
  if (rc != LDAP_SUCCESS) return rc;
  // The wait is bounded here, whatever the library does with its default time-out.
  timeval limit = Seconds(LdapTimeLimit());
  LDAPMessage *answer = nullptr;
  rc = ldap_result(m_ld, msgid, LDAP_MSG_ALL, &limit, &answer);
  // Zero means the limit expired; abandoning the request lets the server drop it.
  if (rc == 0) {
    ldap_abandon_ext(m_ld, msgid, nullptr, nullptr);
    return LDAP_TIMEOUT;
  }
  // Uses the handle's stored result code when it has one, else reports the server as down.
  if (rc < 0 || !answer) {
    int error = LDAP_SERVER_DOWN;
    ldap_get_option(m_ld, LDAP_OPT_RESULT_CODE, &error);
    return error != LDAP_SUCCESS ? error : LDAP_SERVER_DOWN;
  }
  int result = LDAP_OTHER;
  // The last argument frees answer; the server's result code is returned unless parsing itself
  // fails.
  rc = ldap_parse_result(m_ld, answer, &result, nullptr, nullptr, nullptr, nullptr, 1);
  return rc != LDAP_SUCCESS ? rc : result;
}

int CLdapConnection::Search(const char *base, const char *filter,
                            const std::vector<std::string> *attrs) {
  // Freeing the previous result first invalidates entry pointers taken from it.
  FreeResult();
  if (!m_ld) return LDAP_SERVER_DOWN;
  std::vector<char *> names;
  // The library expects a null-terminated array; the pointers refer to attrs' strings, which
  // outlive the call.
  if (attrs) {
    for (const std::string &a : *attrs) names.push_back(const_cast<char *>(a.c_str()));
    names.push_back(nullptr);
  }
  timeval limit = Seconds(LdapTimeLimit());
  // The code goes back unchanged, and whatever the library stored in m_result remains readable
  // through the entry accessors.
  return ldap_search_ext_s(m_ld, base, LDAP_SCOPE_SUBTREE, filter, attrs ? names.data() : nullptr,
                           0, nullptr, nullptr, &limit, LDAP_NO_LIMIT, &m_result);
}

LDAPMessage *CLdapConnection::FirstEntry() {
  return m_ld && m_result ? ldap_first_entry(m_ld, m_result) : nullptr;
}

LDAPMessage *CLdapConnection::NextEntry(LDAPMessage *entry) {
  return m_ld && entry ? ldap_next_entry(m_ld, entry) : nullptr;
}

int CLdapConnection::CountEntries() {
  return m_ld && m_result ? ldap_count_entries(m_ld, m_result) : 0;
}

std::vector<std::string> CLdapConnection::Values(LDAPMessage *entry, const char *attr) {
  std::vector<std::string> out;
  if (!m_ld || !entry || !attr) return out;
  berval **values = ldap_get_values_len(m_ld, entry, attr);
  if (!values) return out;
  int n = ldap_count_values_len(values);
  // Copied with the explicit length, so binary values and embedded NULs survive.
  for (int i = 0; i < n; ++i) out.emplace_back(values[i]->bv_val, values[i]->bv_len);
  ldap_value_free_len(values);
  return out;
}

bool CLdapConnection::Dn(LDAPMessage *entry, std::string &dn) {
  if (!m_ld || !entry) return false;
  char *text = ldap_get_dn(m_ld, entry);
  if (!text) return false;
  dn = text;
  // The library's string is copied into dn and then freed.
  ldap_memfree(text);
  return true;
}

const char *CLdapConnection::ErrorText(int code) {
  return ldap_err2string(code);
}

bool CLdapConnection::ServerUnusable(int code) {
  // Refusals from a server that answered, such as invalid credentials, are not in this set.
  return code == LDAP_SERVER_DOWN || code == LDAP_TIMEOUT || code == LDAP_CONNECT_ERROR ||
         code == LDAP_UNAVAILABLE || code == LDAP_BUSY;
}

}  // namespace klv::auth
