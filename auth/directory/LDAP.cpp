/*
 * Holds one directory server's settings as owned new[] texts and queries that server with a fresh
 * CLdapConnection on every call. Each call opens, binds with the admin account, searches, and
 * picks names from entries sorted by the name attribute. Settings are kept in Latin-1 and
 * converted to UTF-8 for each request, and returned values are converted back to Latin-1. The
 * optional user filter is a lower-cased wildcard pattern checked against each candidate user
 * value. m_iOrder decides whether an entry's values are tried first to last or last to first.
 */
#include "auth/directory/LDAP.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <memory>

#include "auth/directory/LdapConnection.h"
#include "auth/directory/ServerList.h"
#include "foundation/containers/PtrList.h"
#include "foundation/text/StrCase.h"

using klv::auth::CLdapConnection;
using klv::auth::CopyOut;
using klv::auth::Dup;
using klv::auth::EmptyNames;
using klv::auth::LdapFilterValue;
using klv::auth::LdapLog;

namespace {

// The copy is made before the old text is deleted.
void Replace(char *&field, const char *text) {
  char *copy = Dup(text);
  delete[] field;
  field = copy;
}

// The entries of the last search in the order of a case-insensitive comparison of
// their values of attr, value by value; entries without the attribute first.
std::vector<LDAPMessage *> SortedEntries(CLdapConnection &ldap, const char *attr) {
  struct Item {
    LDAPMessage *entry;
    std::vector<std::string> values;
  };
  std::vector<Item> items;
  for (LDAPMessage *e = ldap.FirstEntry(); e; e = ldap.NextEntry(e))
    items.push_back(Item{e, ldap.Values(e, attr)});
  // Values are compared one by one, and when one list is a prefix of the other the shorter comes
  // first, so an entry with no values sorts ahead of all others.
  auto less = [](const Item &a, const Item &b) {
    size_t i = 0;
    for (; i < a.values.size() && i < b.values.size(); ++i) {
      int c = strcasecmp(a.values[i].c_str(), b.values[i].c_str());
      if (c != 0) return c < 0;
    }
    return a.values.size() < b.values.size() && i == a.values.size();
  };
  // Stable sorting keeps the server's order among entries that compare equal.
  std::stable_sort(items.begin(), items.end(), less);
  std::vector<LDAPMessage *> out;
  out.reserve(items.size());
  for (const Item &item : items) out.push_back(item.entry);
  return out;
}

std::string Utf8(const char *latin1) {
  std::unique_ptr<char[]> converted(CLDAP::Latin1UTF8(latin1));
  // A null text converts to an empty string.
  return converted ? std::string(converted.get()) : std::string();
}

const char *Or(const char *text) {
  return text ? text : "";
}

}  // namespace

CLDAP::~CLDAP() {
  Destroy();
}

CLDAP::CLDAP(const CLDAP &other) {
  *this = other;
}

CLDAP &CLDAP::operator=(const CLDAP &other) {
  // Self-assignment does nothing; otherwise every text is duplicated and the filter is copied.
  if (this == &other) return *this;
  Replace(m_szServer, other.m_szServer);
  Replace(m_szBase, other.m_szBase);
  Replace(m_szAdmin, other.m_szAdmin);
  Replace(m_szPassword, other.m_szPassword);
  Replace(m_szUserQuery, other.m_szUserQuery);
  Replace(m_szUserName, other.m_szUserName);
  Replace(m_szUserMembershipQuery, other.m_szUserMembershipQuery);
  Replace(m_szGroupQuery, other.m_szGroupQuery);
  Replace(m_szGroupName, other.m_szGroupName);
  Replace(m_szGroupMembershipQuery, other.m_szGroupMembershipQuery);
  Replace(m_szName, other.m_szName);
  m_iPort = other.m_iPort;
  m_iType = other.m_iType;
  m_iNested = other.m_iNested;
  m_iOrder = other.m_iOrder;
  m_bFilter = other.m_bFilter;
  m_userFilter = other.m_userFilter;
  return *this;
}

int CLDAP::GetServer(char *buffer) const {
  return CopyOut(m_szServer, buffer);
}
int CLDAP::GetBase(char *buffer) const {
  return CopyOut(m_szBase, buffer);
}
int CLDAP::GetAdmin(char *buffer) const {
  return CopyOut(m_szAdmin, buffer);
}
int CLDAP::GetPassword(char *buffer) const {
  return CopyOut(m_szPassword, buffer);
}
int CLDAP::GetUserQuery(char *buffer) const {
  return CopyOut(m_szUserQuery, buffer);
}
int CLDAP::GetUserName(char *buffer) const {
  return CopyOut(m_szUserName, buffer);
}
int CLDAP::GetUserMembershipQuery(char *buffer) const {
  return CopyOut(m_szUserMembershipQuery, buffer);
}
int CLDAP::GetGroupQuery(char *buffer) const {
  return CopyOut(m_szGroupQuery, buffer);
}
int CLDAP::GetGroupName(char *buffer) const {
  return CopyOut(m_szGroupName, buffer);
}
int CLDAP::GetGroupMembershipQuery(char *buffer) const {
  return CopyOut(m_szGroupMembershipQuery, buffer);
}
int CLDAP::GetName(char *buffer) const {
  return CopyOut(m_szName, buffer);
}

void CLDAP::SetServer(const char *text) {
  Replace(m_szServer, text);
}
void CLDAP::SetBase(const char *text) {
  Replace(m_szBase, text);
}
void CLDAP::SetAdmin(const char *text) {
  Replace(m_szAdmin, text);
}
void CLDAP::SetPassword(const char *text) {
  Replace(m_szPassword, text);
}
void CLDAP::SetUserQuery(const char *text) {
  Replace(m_szUserQuery, text);
}
void CLDAP::SetUserName(const char *text) {
  Replace(m_szUserName, text);
}
void CLDAP::SetUserMembershipQuery(const char *text) {
  Replace(m_szUserMembershipQuery, text);
}
void CLDAP::SetGroupQuery(const char *text) {
  Replace(m_szGroupQuery, text);
}
void CLDAP::SetGroupName(const char *text) {
  Replace(m_szGroupName, text);
}
void CLDAP::SetGroupMembershipQuery(const char *text) {
  Replace(m_szGroupMembershipQuery, text);
}
void CLDAP::SetName(const char *text) {
  Replace(m_szName, text);
}

bool CLDAP::SetUserFilter(const char *pattern) {
  // A null or empty pattern turns filtering off and always succeeds.
  if (!pattern || !*pattern) {
    m_bFilter = false;
    m_userFilter.free();
    return true;
  }
  // A pattern without '*' is refused, and the current filter stays as it was.
  if (!strchr(pattern, '*')) return false;
  std::unique_ptr<char[]> lower(Dup(pattern));
  strlwr(lower.get());
  m_userFilter.setExpression(lower.get());
  m_bFilter = true;
  return true;
}

int CLDAP::GetUserFilter(char *buffer) const {
  if (!m_bFilter) {
    if (buffer) buffer[0] = '\0';
    return 0;
  }
  int n = m_userFilter.length();
  if (buffer) memcpy(buffer, m_userFilter.pattern(), static_cast<size_t>(n) + 1);
  // The count includes the terminator, so "a*" gives 3 and the buffer needs that many bytes; 0
  // means no filter.
  return n + 1;
}

void CLDAP::Destroy() {
  for (char **field : {&m_szServer, &m_szBase, &m_szAdmin, &m_szPassword, &m_szUserQuery,
                       &m_szUserName, &m_szUserMembershipQuery, &m_szGroupQuery, &m_szGroupName,
                       &m_szGroupMembershipQuery, &m_szName}) {
    delete[] * field;
    *field = nullptr;
  }
  m_iPort = 0;
  // No texts remain, the port goes to 0, the type to 3, nesting to 0 and the filter off.
  m_iType = 3;
  m_iNested = 0;
  m_bFilter = false;
  m_userFilter.free();
}

char *CLDAP::Latin1UTF8(const char *text) {
  if (!text) return nullptr;
  size_t n = strlen(text);
  // Each byte becomes at most two, so 2n+1 bytes always suffice.
  char *out = new char[2 * n + 1];
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out[o++] = static_cast<char>(c);
    } else if (c < 0xC0) {
      out[o++] = static_cast<char>(0xC2);
      out[o++] = static_cast<char>(c);
    } else {
      out[o++] = static_cast<char>(0xC3);
      // Bytes 0xC0 to 0xFF take lead 0xC3 and lose 0x40, so 0xE9 becomes 0xC3 0xA9. Bytes 0x80 to
      // 0xBF keep their value after lead 0xC2.
      out[o++] = static_cast<char>(c - 0x40);
    }
  }
  out[o] = '\0';
  return out;
}

char *CLDAP::UTF8Latin1(const char *text) {
  if (!text) return nullptr;
  size_t n = strlen(text);
  // Decoding never lengthens the text, so n+1 bytes suffice.
  char *out = new char[n + 1];
  size_t o = 0;
  size_t i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out[o++] = static_cast<char>(c);
      ++i;
    } else if (c < 0xE0) {
      // A two-byte sequence; a lead byte at the very end has no partner and stays as it is.
      if (i + 1 >= n) {
        out[o++] = static_cast<char>(c);
        break;
      }
      unsigned char second = static_cast<unsigned char>(text[i + 1]);
      // The lead's lowest bit picks the upper half: 0xC3 0xA9 gives 0x40 + 0xA9 = 0xE9, and 0xC2
      // 0xA9 gives 0xA9.
      out[o++] = static_cast<char>(((c & 1) * 64 + second) & 0xFF);
      i += 2;
    } else {
      // Characters beyond Latin-1 stay as their UTF-8 bytes.
      out[o++] = static_cast<char>(c);
      ++i;
      while (i < n && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) out[o++] = text[i++];
    }
  }
  out[o] = '\0';
  return out;
}

char *CLDAP::EscapeDNBackslash(const char *dn) {
  if (!dn) return nullptr;
  size_t n = strlen(dn);
  // The result comes from malloc, not new[]. The 2n+1 bytes cover a text made only of backslashes.
  char *out = static_cast<char *>(malloc(2 * n + 1));
  if (!out) return nullptr;
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    // Each backslash is doubled, so one becomes two.
    if (dn[i] == '\\') out[o++] = '\\';
    out[o++] = dn[i];
  }
  out[o] = '\0';
  return out;
}

char *CLDAP::GetUserFilterOrder(const std::vector<std::string> &values) const {
  int n = static_cast<int>(values.size());
  for (int k = 0; k < n; ++k) {
    // m_iOrder 0 tries the values first to last; any other value tries them last to first.
    const std::string &value = values[static_cast<size_t>(m_iOrder == 0 ? k : n - 1 - k)];
    char *latin = UTF8Latin1(value.c_str());
    // Without a filter, the first value tried wins. With one, the value is lower-cased only for
    // the check and returned in its converted form.
    if (!m_bFilter) return latin;
    std::unique_ptr<char[]> lower(Dup(latin));
    strlwr(lower.get());
    if (m_userFilter.check(lower.get())) return latin;
    delete[] latin;
  }
  // Null when no value passes the filter; otherwise the result is a new[] text that the caller
  // deletes.
  return nullptr;
}

bool CLDAP::ReadNames(bool users, CPtrList &list) {
  // The list is emptied first, so a failed open, bind or search returns it empty.
  EmptyNames(list);
  const char *context = users ? "CLDAP::GetUsers" : "CLDAP::GetGroups";
  const char *name = Or(m_szName);
  CLdapConnection ldap;
  if (!ldap.Open(m_szServer, m_iPort)) {
    if (users)
      LdapLog("CLDAP::GetUsers: %s: %s", name, ldap.OpenError());
    else
      LdapLog("CLDAP::GetGroups %s: %s", name, ldap.OpenError());
    return false;
  }
  // Admin and password are converted to UTF-8 before binding, and a null setting binds as an empty
  // text.
  int rc = ldap.Bind(Utf8(m_szAdmin).c_str(), Utf8(m_szPassword).c_str());
  if (rc != LDAP_SUCCESS) {
    LdapLog("%s %s: %s", context, name, CLdapConnection::ErrorText(rc));
    return false;
  }
  std::string attr = Utf8(users ? m_szUserName : m_szGroupName);
  std::string filter = Utf8(users ? m_szUserQuery : m_szGroupQuery);
  std::vector<std::string> attrs{attr};
  rc = ldap.Search(Utf8(m_szBase).c_str(), filter.empty() ? nullptr : filter.c_str(), &attrs);
  // A size-limit result still carries the entries received so far, and those are used.
  if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) {
    LdapLog("%s %s: %s", context, name, CLdapConnection::ErrorText(rc));
    return false;
  }
  for (LDAPMessage *entry : SortedEntries(ldap, attr.c_str())) {
    std::vector<std::string> values = ldap.Values(entry, attr.c_str());
    if (values.empty()) continue;
    // Users take the value chosen by order and filter, and an entry whose values all fail is left
    // out. Groups take the first value.
    char *chosen = users ? GetUserFilterOrder(values) : UTF8Latin1(values[0].c_str());
    if (chosen) list.AddTail(chosen);
  }
  return true;
}

void CLDAP::GetUsers(CPtrList &list) {
  ReadNames(true, list);
}

void CLDAP::GetGroups(CPtrList &list) {
  ReadNames(false, list);
}

bool CLDAP::CopyFirstChoice(CLdapConnection &ldap, const std::string &attr, char *buffer,
                            int size) const {
  for (LDAPMessage *entry : SortedEntries(ldap, attr.c_str())) {
    std::unique_ptr<char[]> chosen(GetUserFilterOrder(ldap.Values(entry, attr.c_str())));
    // Entries with no acceptable value are passed over, and the first entry in sort order that has
    // one gives the result.
    if (!chosen) continue;
    size_t n = strlen(chosen.get());
    // The copy is cut to size - 1 bytes, so size 4 and "guest1" give "gue".
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    memcpy(buffer, chosen.get(), n);
    buffer[n] = '\0';
    return true;
  }
  return false;
}

bool CLDAP::GetUserAlias(const char *dn, char *buffer, int size) {
  // A null buffer or a size of 0 or less fails before any connection is made.
  if (!buffer || size <= 0) return false;
  const char *name = Or(m_szName);
  CLdapConnection ldap;
  if (!ldap.Open(m_szServer, m_iPort)) {
    LdapLog("CLDAP::GetUsersAlias: %s: %s %s", name, Or(dn), ldap.OpenError());
    return false;
  }
  int rc = ldap.Bind(Utf8(m_szAdmin).c_str(), Utf8(m_szPassword).c_str());
  if (rc != LDAP_SUCCESS) {
    LdapLog("CLDAP::GetUsersAlias %s: %s", name, Or(dn));
    LdapLog("CLDAP::GetUserAlias %s: %s", name, CLdapConnection::ErrorText(rc));
    return false;
  }
  // The search runs beneath the given DN with the configured user query, not beneath the base.
  std::string attr = Utf8(m_szUserName);
  std::string filter = Utf8(m_szUserQuery);
  std::vector<std::string> attrs{attr};
  // The DN is the proxy's text and goes to the directory as given.
  rc = ldap.Search(Or(dn), filter.empty() ? nullptr : filter.c_str(), &attrs);
  if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) {
    LdapLog("CLDAP::GetUserAlias %s: %s", name, CLdapConnection::ErrorText(rc));
    return false;
  }
  return CopyFirstChoice(ldap, attr, buffer, size);
}

bool CLDAP::GetUserAliasAttribute(const char *attribute, const char *value, char *buffer,
                                  int size) {
  if (!buffer || size <= 0) return false;
  const char *name = Or(m_szName);
  CLdapConnection ldap;
  if (!ldap.Open(m_szServer, m_iPort)) {
    LdapLog("CLDAP::GetUsersAliasAttribute: %s: %s %s %s", name, Or(attribute), Or(value),
            ldap.OpenError());
    return false;
  }
  int rc = ldap.Bind(Utf8(m_szAdmin).c_str(), Utf8(m_szPassword).c_str());
  if (rc != LDAP_SUCCESS) {
    const char *error = CLdapConnection::ErrorText(rc);
    LdapLog("CLDAP::GetUsersAliasAttribute: ldap_simple_bind_s %s: %s %s %s", name, Or(attribute),
            Or(value), error);
    LdapLog("CLDAP::GetUsersAliasAttribute: ldap_search_s %s: %s %s %s", name, Or(attribute),
            Or(value), error);
    return false;
  }
  std::string attr = Utf8(m_szUserName);
  // The attribute and the user query go in as given, and only the value passes through
  // LdapFilterValue. For example, mail, x and (objectClass=person) give
  // (&(mail=x)(objectClass=person)) when LdapFilterValue leaves x unchanged.
  std::string filter = "(&(" + Utf8(attribute) + "=" + LdapFilterValue(Utf8(value)) + ")" +
                       Utf8(m_szUserQuery) + ")";
  std::vector<std::string> attrs{attr};
  rc = ldap.Search(Utf8(m_szBase).c_str(), filter.c_str(), &attrs);
  if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) {
    LdapLog("CLDAP::GetUsersAliasAttribute: ldap_search_s %s: %s %s %s", name, Or(attribute),
            Or(value), CLdapConnection::ErrorText(rc));
    return false;
  }
  return CopyFirstChoice(ldap, attr, buffer, size);
}

bool CLDAP::IsNewGroup(const char *name, CPtrList &list) {
  if (!name) return false;
  for (stPtrListNode *pos = list.GetHeadPosition(); pos;) {
    const char *entry = static_cast<const char *>(list.GetNext(pos));
    // The comparison is exact and case-sensitive, null entries are skipped, and a null name counts
    // as not new.
    if (entry && strcmp(entry, name) == 0) return false;
  }
  return true;
}
