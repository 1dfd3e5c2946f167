// CLDAP's group lookups: the steps that find the groups of one user in one directory.
#include <errno.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <string>
#include <vector>

#include "auth/directory/LDAP.h"
#include "auth/directory/LdapConnection.h"
#include "auth/directory/ServerList.h"
#include "foundation/containers/PtrList.h"

using klv::auth::CLdapConnection;
using klv::auth::EmptyNames;
using klv::auth::LdapFilterValue;
using klv::auth::LdapLog;

namespace {

// A null text or a failed conversion gives an empty string. GetUserGroups uses that empty string
// to skip the steps whose query is unset.
std::string Utf8(const char *latin1) {
  std::unique_ptr<char[]> converted(CLDAP::Latin1UTF8(latin1));
  return converted ? std::string(converted.get()) : std::string();
}

std::string Latin1(const std::string &utf8) {
  std::unique_ptr<char[]> converted(CLDAP::UTF8Latin1(utf8.c_str()));
  return converted ? std::string(converted.get()) : std::string();
}

const char *Or(const char *text) {
  return text ? text : "";
}

// A new[] copy, which is the form in which the name lists hold their texts.
char *NewText(const std::string &text) {
  char *copy = new char[text.size() + 1];
  memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The comparison is exact and case-sensitive, and null entries are skipped. It keeps each group
// name in the list once.
bool Holds(CPtrList &list, const std::string &name) {
  for (stPtrListNode *pos = list.GetHeadPosition(); pos;) {
    const char *entry = static_cast<const char *>(list.GetNext(pos));
    if (entry && name == entry) return true;
  }
  return false;
}

// "dn" in any case means the entry's DN and not one of its attributes.
bool IsDnAttribute(const std::string &attr) {
  return strcasecmp(attr.c_str(), "dn") == 0;
}

// A text with a place marked by two '%': the text before the first, between them, and
// after the second. False without two '%'.
struct CPlace {
  std::string before, attr, after;
  // Only the first two '%' count. Example: "(&(objectClass=group)(member=%dn%))" gives before
  // "(&(objectClass=group)(member=", attr "dn" and after "))".
  bool Parse(const std::string &text) {
    size_t first = text.find('%');
    if (first == std::string::npos) return false;
    size_t second = text.find('%', first + 1);
    if (second == std::string::npos) return false;
    before = text.substr(0, first);
    attr = text.substr(first + 1, second - first - 1);
    after = text.substr(second + 1);
    return true;
  }
  // The text with the place filled by value, escaped as a filter value.
  std::string Fill(const std::string &value) const {
    return before + LdapFilterValue(value) + after;
  }
};

// Reads "( attr = value )" as sscanf's "( %[^=] = %[^)] )" does: the number of parts read.
int ReadEquality(const std::string &text, std::string &attr, std::string &value) {
  // Blanks before '=' stay in attr, as they would with %[^=]. The value stops at the first ')'.
  // Example: "(memberOf=cn=%cn%,ou=g)" gives attr "memberOf" and value "cn=%cn%,ou=g" and returns
  // 2. It returns 1 when '=' is missing or the value is empty.
  size_t i = 0;
  auto skipBlanks = [&]() {
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
  };
  skipBlanks();
  if (i >= text.size() || text[i] != '(') return 0;
  ++i;
  skipBlanks();
  size_t start = i;
  while (i < text.size() && text[i] != '=') ++i;
  if (i == start) return 0;
  attr = text.substr(start, i - start);
  skipBlanks();
  if (i >= text.size() || text[i] != '=') return 1;
  ++i;
  skipBlanks();
  start = i;
  while (i < text.size() && text[i] != ')') ++i;
  if (i == start) return 1;
  value = text.substr(start, i - start);
  return 2;
}

// The group filter term of the first RDN of dn, its values unescaped from the DN and
// escaped for the filter; false when dn is no DN.
bool FirstRdnTerm(const std::string &dn, std::string &term) {
  // Example: "cn=Sales,ou=g,dc=ex" gives "(cn=Sales)", and "cn=Sales+ou=x,dc=ex" gives
  // "(&(cn=Sales)(ou=x))". A binary value refuses the whole DN.
  LDAPDN parsed = nullptr;
  if (ldap_str2dn(dn.c_str(), &parsed, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS || !parsed ||
      !parsed[0]) {
    if (parsed) ldap_dnfree(parsed);
    return false;
  }
  std::vector<std::string> terms;
  bool ok = true;
  for (int i = 0; parsed[0][i]; ++i) {
    LDAPAVA *ava = parsed[0][i];
    if (ava->la_flags & LDAP_AVA_BINARY) {
      ok = false;
      break;
    }
    std::string type(ava->la_attr.bv_val, ava->la_attr.bv_len);
    std::string value(ava->la_value.bv_val, ava->la_value.bv_len);
    terms.push_back("(" + type + "=" + LdapFilterValue(value) + ")");
  }
  ldap_dnfree(parsed);
  if (!ok || terms.empty()) return false;
  if (terms.size() == 1) {
    term = terms[0];
  } else {
    term = "(&";
    for (const std::string &t : terms) term += t;
    term += ")";
  }
  return true;
}

// Holds the connection and the two lists that the steps of one lookup share. memberAttr decides
// what each new group adds to pending.
struct CGroupLookup {
  CLdapConnection &ldap;
  CPtrList &list;
  CPtrList &pending;
  std::string groupName;   // UTF-8
  std::string memberAttr;  // empty when no membership query is set

  std::vector<std::string> Attributes() const {
    std::vector<std::string> attrs{groupName};
    // The DN comes with every entry, so only a real attribute is requested.
    if (!memberAttr.empty() && !IsDnAttribute(memberAttr)) attrs.push_back(memberAttr);
    return attrs;
  }

  // Takes the groups of the last search: each new name joins the list and, when
  // wantPending, the group's identifying value joins the pending list. False when a
  // DN could not be read (the other entries are still taken).
  bool Read(bool wantPending) {
    bool ok = true;
    for (LDAPMessage *entry = ldap.FirstEntry(); entry; entry = ldap.NextEntry(entry)) {
      std::vector<std::string> names = ldap.Values(entry, groupName.c_str());
      if (names.empty()) continue;
      // Only the first value of the group-name attribute is used, and it is compared after
      // conversion to Latin-1.
      std::string name = Latin1(names[0]);
      if (Holds(list, name)) continue;
      list.AddTail(NewText(name));
      // Without a membership attribute the nested passes have nothing to fill in, so nothing is
      // queued.
      if (!wantPending || memberAttr.empty()) continue;
      if (IsDnAttribute(memberAttr)) {
        std::string dn;
        if (ldap.Dn(entry, dn))
          pending.AddTail(NewText(dn));
        else
          ok = false;
      } else {
        std::vector<std::string> values = ldap.Values(entry, memberAttr.c_str());
        if (!values.empty()) pending.AddTail(NewText(values[0]));
      }
    }
    return ok;
  }
};

// A size-limit result still carries the entries returned before the limit, so those entries are
// used.
bool Found(int rc) {
  return rc == LDAP_SUCCESS || rc == LDAP_SIZELIMIT_EXCEEDED;
}

}  // namespace

// The steps run in this order: groups that list the user, groups that the user entry lists, the
// primary group and the nested passes. Each step runs only while ok holds. One connection serves
// all of them except the primary group, which opens its own.
bool CLDAP::GetUserGroups(const char *user, CPtrList &list) {
  EmptyNames(list);
  const char *name = Or(m_szName);
  const char *who = Or(user);
  const std::string base = Utf8(m_szBase);
  const std::string userName = Utf8(m_szUserName);
  const std::string userQuery = Utf8(m_szUserQuery);
  const std::string groupQuery = Utf8(m_szGroupQuery);
  const std::string userMembership = Utf8(m_szUserMembershipQuery);
  const std::string groupMembership = Utf8(m_szGroupMembershipQuery);
  const std::string userUtf8 = Utf8(user);
  // Example: query "(objectClass=person)", name "uid" and user "ann" give
  // "(&(objectClass=person)(uid=ann))".
  const std::string userFilter =
      "(&" + userQuery + "(" + userName + "=" + LdapFilterValue(userUtf8) + "))";

  CLdapConnection ldap;
  if (!ldap.Open(m_szServer, m_iPort)) {
    LdapLog("CLDAP::GetUserGroups %s %s: %s", name, who, ldap.OpenError());
    return false;
  }
  int rc = ldap.Bind(Utf8(m_szAdmin).c_str(), Utf8(m_szPassword).c_str());
  if (rc != LDAP_SUCCESS) {
    LdapLog("CLDAP::GetUserGroups %s %s: %s", name, who, CLdapConnection::ErrorText(rc));
    return false;
  }

  CPtrList pending;
  // memberAttr stays empty unless the first step parses its query, so the other steps queue
  // nothing for nested passes without it.
  CGroupLookup groups{ldap, list, pending, Utf8(m_szGroupName), std::string()};
  bool ok = true;

  // Groups that name the user as a member.
  if (!groupMembership.empty()) {
    CPlace place;
    // The membership query is joined with the group query before parsing, so after Fill the filter
    // also restricts the search to groups.
    if (!place.Parse("(&" + groupQuery + groupMembership + ")")) {
      LdapLog("CLDAP::GetUserGroups %s %s: wrong group_membership_query", name, who);
      ok = false;
    } else {
      groups.memberAttr = place.attr;
      bool byDn = IsDnAttribute(place.attr);
      std::vector<std::string> attrs{place.attr};
      // When the place is dn, only the user's DN is needed, and no attribute list is passed.
      rc = ldap.Search(base.c_str(), userFilter.c_str(), byDn ? nullptr : &attrs);
      if (rc != LDAP_SUCCESS) {
        LdapLog("CLDAP::GetUserGroups %s %s: %s", name, who, CLdapConnection::ErrorText(rc));
        ok = false;
      } else {
        LDAPMessage *entry = ldap.FirstEntry();
        std::string identity;
        // Only the first user entry is used. When no entry is found the step fails without a log
        // line.
        if (!entry) {
          ok = false;
        } else if (byDn) {
          ok = ldap.Dn(entry, identity);
        } else {
          std::vector<std::string> values = ldap.Values(entry, place.attr.c_str());
          if (values.empty())
            ok = false;
          else
            identity = values[0];
        }
        if (ok) {
          std::vector<std::string> groupAttrs = groups.Attributes();
          rc = ldap.Search(base.c_str(), place.Fill(identity).c_str(), &groupAttrs);
          if (!Found(rc))
            ok = false;
          else if (!groups.Read(m_iNested != 0))
            ok = false;
        }
      }
    }
  }

  // Groups that the user entry names in one of its attributes.
  if (ok && !userMembership.empty()) {
    std::string userAttr, pattern;
    CPlace place;
    // Only the text before the first '%' is used, as a prefix that the values must start with and
    // be longer than. Example: "(memberOf=%dn%)" has an empty prefix, so every memberOf value is
    // taken whole.
    if (ReadEquality(userMembership, userAttr, pattern) < 2) {
      LdapLog("CLDAP::GetUserGroups %s %s: wrong user_membership_query", name, who);
      ok = false;
    } else if (!place.Parse(pattern)) {
      LdapLog("CLDAP::GetUserGroups %s %s: wrong user_membership_query format", name, who);
      ok = false;
    } else {
      std::vector<std::string> attrs{userAttr};
      rc = ldap.Search(base.c_str(), userFilter.c_str(), &attrs);
      if (rc != LDAP_SUCCESS) {
        LdapLog("CLDAP::GetUserGroups %s %s: %s", name, who, CLdapConnection::ErrorText(rc));
        ok = false;
      } else {
        const std::string &prefix = place.before;
        std::vector<std::string> rests;
        for (LDAPMessage *entry = ldap.FirstEntry(); entry; entry = ldap.NextEntry(entry))
          for (const std::string &value : ldap.Values(entry, userAttr.c_str()))
            if (value.size() > prefix.size() && value.compare(0, prefix.size(), prefix) == 0)
              rests.push_back(value.substr(prefix.size()));
        bool logged = false;
        std::vector<std::string> groupAttrs = groups.Attributes();
        for (const std::string &rest : rests) {
          std::string filter;
          // The group is searched by the first RDN of the value and not by the full DN. Example:
          // "cn=Sales,ou=g,dc=ex" gives "(&" + group query + "(cn=Sales))".
          if (IsDnAttribute(place.attr)) {
            std::string term;
            if (!FirstRdnTerm(rest, term)) continue;
            filter = "(&" + groupQuery + term + ")";
          } else {
            filter = "(&" + groupQuery + "(" + place.attr + "=" + LdapFilterValue(rest) + "))";
          }
          rc = ldap.Search(base.c_str(), filter.c_str(), &groupAttrs);
          if (rc != LDAP_SUCCESS) {
            // Only the first failed search is logged. The other values are still tried, but the
            // result stays false.
            if (!logged)
              LdapLog("CLDAP::GetUserGroups %s %s: %s", name, who, CLdapConnection::ErrorText(rc));
            logged = true;
            ok = false;
            continue;
          }
          // Groups are queued only when the group membership query is set, because the nested
          // passes fill that query.
          if (!groups.Read(!groupMembership.empty() && m_iNested != 0)) ok = false;
        }
      }
    }
  }

  // The primary group of a Windows 2000 directory.
  if (ok && m_iType == 0 && !AddW2kPrimaryGroup(userUtf8.c_str(), list, pending)) ok = false;

  // Parents of the groups found, pass after pass.
  if (ok && !groupMembership.empty() && m_iNested != 0) {
    CPlace term;
    // Each pending value fills this query, and all of them are joined with OR in one search per
    // pass. Example: two DNs give "(|(member=A)(member=B))".
    if (!term.Parse(groupMembership)) {
      LdapLog("CLDAP::GetUserGroups %s %s: wrong nested group_membership_query", name, who);
      ok = false;
    } else {
      std::vector<std::string> groupAttrs = groups.Attributes();
      int passes = 0;
      // With -1 the loop still ends, because Read queues only names that are new to the list, so
      // pending eventually stays empty.
      while (ok && !pending.IsEmpty() && (passes < m_iNested || m_iNested == -1)) {
        std::string terms;
        while (!pending.IsEmpty()) {
          // RemoveTail hands over the text, and it is deleted once it has been filled into the
          // filter.
          std::unique_ptr<char[]> value(static_cast<char *>(pending.RemoveTail()));
          terms += term.Fill(value.get());
        }
        rc = ldap.Search(base.c_str(), ("(&" + groupQuery + "(|" + terms + "))").c_str(),
                         &groupAttrs);
        if (!Found(rc)) {
          ok = false;
          break;
        }
        ++passes;
        // On the last allowed pass nothing is queued. Example: with a level of 2, pass 1 queues
        // and pass 2 does not.
        if (!groups.Read(passes < m_iNested || m_iNested == -1)) ok = false;
      }
    }
  }
  // The leftover pending texts are freed on every path that gets past the bind.
  EmptyNames(pending);
  return ok;
}

// Reads the user's primarygroupid, then compares it with the primarygrouptoken of every group that
// the group query matches. Only the first group that matches is taken. A matching group without a
// name, or one already in the list, still counts as success.
bool CLDAP::AddW2kPrimaryGroup(const char *userUtf8, CPtrList &list, CPtrList &pending) {
  const char *name = Or(m_szName);
  CLdapConnection ldap;
  if (!ldap.Open(m_szServer, m_iPort)) {
    LdapLog("CLDAP::AddW2kPrimaryGroup %s: %s", name, ldap.OpenError());
    return false;
  }
  int rc = ldap.Bind(Utf8(m_szAdmin).c_str(), Utf8(m_szPassword).c_str());
  if (rc != LDAP_SUCCESS) {
    LdapLog("CLDAP::AddW2kPrimaryGroup %s: %s", name, CLdapConnection::ErrorText(rc));
    return false;
  }
  const std::string base = Utf8(m_szBase);
  const std::string groupName = Utf8(m_szGroupName);
  std::string filter = "(&" + Utf8(m_szUserQuery) + "(" + Utf8(m_szUserName) + "=" +
                       LdapFilterValue(Or(userUtf8)) + "))";
  std::vector<std::string> userAttrs{"primarygroupid"};
  rc = ldap.Search(base.c_str(), filter.c_str(), &userAttrs);
  if (rc != LDAP_SUCCESS) {
    LdapLog("CLDAP::AddW2kPrimaryGroup %s: %s", name, CLdapConnection::ErrorText(rc));
    return false;
  }
  LDAPMessage *user = ldap.FirstEntry();
  std::vector<std::string> ids = ldap.Values(user, "primarygroupid");
  if (ids.empty()) {
    LdapLog("CLDAP::AddW2kPrimaryGroup %s: %s", name, "no primary group id");
    return false;
  }
  const std::string id = ids[0];
  std::vector<std::string> groupAttrs{groupName, "primarygrouptoken"};
  std::string groupQuery = Utf8(m_szGroupQuery);
  // An empty group query is passed as a null filter.
  rc = ldap.Search(base.c_str(), groupQuery.empty() ? nullptr : groupQuery.c_str(), &groupAttrs);
  if (!Found(rc)) {
    LdapLog("CLDAP::AddW2kPrimaryGroup %s: %s", name, CLdapConnection::ErrorText(rc));
    return false;
  }
  for (LDAPMessage *entry = ldap.FirstEntry(); entry; entry = ldap.NextEntry(entry)) {
    std::vector<std::string> tokens = ldap.Values(entry, "primarygrouptoken");
    // The id and the token are compared as exact text.
    if (tokens.empty() || tokens[0] != id) continue;
    std::vector<std::string> names = ldap.Values(entry, groupName.c_str());
    if (names.empty()) return true;
    std::string group = Latin1(names[0]);
    if (Holds(list, group)) return true;
    list.AddTail(NewText(group));
    // The DN is queued only when nesting is on, for the nested passes of GetUserGroups.
    if (m_iNested != 0) {
      std::string dn;
      if (!ldap.Dn(entry, dn)) {
        LdapLog("CLDAP::AddW2kPrimaryGroup %s: %s", name, "the group's DN cannot be read");
        return false;
      }
      pending.AddTail(NewText(dn));
    }
    return true;
  }
  return true;
}

bool CLDAP::AddLDAPGroups(const char *dn, CPtrList &list) {
  if (!dn) return false;
  std::string membership = Utf8(m_szGroupMembershipQuery);
  CPlace place;
  // The same combined filter as the first step of GetUserGroups, with dn filled in directly as the
  // member value.
  if (!place.Parse("(&" + Utf8(m_szGroupQuery) + membership + ")")) return false;
  CLdapConnection ldap;
  if (!ldap.Open(m_szServer, m_iPort)) return false;
  if (ldap.Bind(Utf8(m_szAdmin).c_str(), Utf8(m_szPassword).c_str()) != LDAP_SUCCESS) return false;
  CPtrList pending;
  CGroupLookup groups{ldap, list, pending, Utf8(m_szGroupName), place.attr};
  std::vector<std::string> attrs = groups.Attributes();
  int rc = ldap.Search(Utf8(m_szBase).c_str(), place.Fill(dn).c_str(), &attrs);
  // Read is called without queuing, so pending stays empty. A size-limit result still adds the
  // groups that came back.
  bool ok = Found(rc) && groups.Read(false);
  EmptyNames(pending);
  return ok;
}
