// One directory server's lookups against a real slapd: user and group lists, the value
// choice of multi-valued names, size limits, failed binds, aliases, and the group
// membership steps (by member, by the user's own attributes, primary group, nested).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "auth/directory/LDAP.h"
#include "auth/directory/LdapConnection.h"
#include "foundation/system/SysLog.h"
#include "tests/auth/directory/DirectoryPeer.h"
#include "tests/support/LocalPeer.h"

using klvtest::Take;
using klvtest::TestServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

namespace {

// The DN of jdoe's entry in the test directory.
const std::string kJdoeDn = "uid=jdoe,ou=people,dc=example,dc=test";

// Lists a server's users through GetUsers and turns the returned char arrays into strings, freeing
// them.
std::vector<std::string> Users(CLDAP &server) {
  CPtrList list;
  server.GetUsers(list);
  return Take(list);
}

// The result of a group lookup: the bool from GetUserGroups and whatever names it put in the list,
// which tests check even when it fails.
struct Groups {
  bool ok;
  std::vector<std::string> names;
};

Groups GroupsOf(CLDAP &server, const char *user) {
  CPtrList list;
  bool ok = server.GetUserGroups(user, list);
  return Groups{ok, Take(list)};
}

// Sends the log to stderr and captures it. The environment variable is set before KlvOpenLog opens
// the log, and Text ends the capture, so each capture can be read once.
class LogCapture {
 public:
  LogCapture() {
    setenv("KELVANE_LOG_STDERR", "1", 1);
    KlvOpenLog("ldaptest");
    testing::internal::CaptureStderr();
  }
  std::string Text() { return testing::internal::GetCapturedStderr(); }
};

}  // namespace

// Each user gives one name, picked from its values by the default order 0.
TEST(LDAPPeer, UsersAreListedInCaseInsensitiveOrderWithTheirFirstName) {
  KLV_NEED_SLAPD(slapd);
  CLDAP server = TestServer(*slapd);
  // Byte order would put Kim first; jdoe's values are jdoe and John.Doe.
  EXPECT_THAT(Users(server), ElementsAre("jane", "jdoe", "jos\xe9", "Kim", "mroe", "smith"));
}

// Each case narrows the query to jdoe, whose uid has two values. For example, *doe matches both
// values, so the order decides: 0 gives jdoe and 1 gives John.Doe. JD* is lower-cased to jd* and
// matches only jdoe, whatever the order.
TEST(LDAPPeer, OrderAndFilterChooseAmongSeveralNameValues) {
  KLV_NEED_SLAPD(slapd);
  struct Case {
    int order;
    const char *filter;
    const char *jdoe;  // what jdoe's entry yields ("" for nothing)
  } cases[] = {{0, nullptr, "jdoe"}, {1, nullptr, "John.Doe"}, {0, "john*", "John.Doe"},
               {1, "JD*", "jdoe"},   {0, "*doe", "jdoe"},      {1, "*doe", "John.Doe"},
               {0, "x*", ""}};
  for (const Case &c : cases) {
    CLDAP server = TestServer(*slapd);
    server.SetOrder(c.order);
    // SetUserFilter accepts a null filter as well as a pattern containing a star.
    ASSERT_TRUE(server.SetUserFilter(c.filter));
    server.SetUserQuery("(uid=jdoe)");
    std::vector<std::string> names = Users(server);
    if (*c.jdoe)
      EXPECT_THAT(names, ElementsAre(c.jdoe)) << c.order << " " << (c.filter ? c.filter : "-");
    else
      EXPECT_TRUE(names.empty());
  }
}

TEST(LDAPPeer, ASizeLimitedReaderStillGetsItsEntries) {
  KLV_NEED_SLAPD(slapd);
  CLDAP server = TestServer(*slapd);
  // The reader account's searches are cut by a slapd size limit, yet the two entries sent before
  // the cut are still returned.
  server.SetAdmin(CSlapd::kReaderDn);
  server.SetPassword(CSlapd::kReaderPassword);
  EXPECT_EQ(Users(server).size(), 2u);
  // A group search cut by the limit keeps its entries and does not fail the lookup.
  server.SetGroupMembershipQuery("(member=%dn%)");
  Groups groups = GroupsOf(server, "jdoe");
  EXPECT_TRUE(groups.ok);
  EXPECT_EQ(groups.names.size(), 2u);
}

// A failed bind yields an empty list and exactly one log line naming the method, the server and
// the LDAP error.
TEST(LDAPPeer, AWrongAdministratorPasswordGivesNothingAndOneLine) {
  KLV_NEED_SLAPD(slapd);
  CLDAP server = TestServer(*slapd, "ldap000000007");
  server.SetPassword("wrong");
  LogCapture log;
  EXPECT_TRUE(Users(server).empty());
  std::string text = log.Text();
  EXPECT_THAT(text, HasSubstr("CLDAP::GetUsers ldap000000007: Invalid credentials"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST(LDAPPeer, AnUnreachableServerIsLoggedAndGivesNothing) {
  KLV_NEED_SLAPD(slapd);
  CLDAP server = TestServer(*slapd, "ldap000000008");
  // A loopback port nobody listens on, so the connection is refused.
  int port = FreeLoopbackPort();
  ASSERT_NE(port, 0);
  server.SetPort(port);
  LogCapture log;
  CPtrList list;
  server.GetGroups(list);
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_THAT(log.Text(), HasSubstr("CLDAP::GetGroups ldap000000008: Can't contact LDAP server"));
}

// Groups are sorted case-insensitively as well, and the name with a leading high byte sorts last.
TEST(LDAPPeer, GroupsAreListedByTheirName) {
  KLV_NEED_SLAPD(slapd);
  CLDAP server = TestServer(*slapd);
  CPtrList list;
  server.GetGroups(list);
  EXPECT_THAT(Take(list), ElementsAre("auditors", "C++ devs", "domain users", "g1", "g2", "g3",
                                      "sales", "staff", "viewers", "\xe9quipe"));
}

// An alias is the user-name attribute of an entry, named either by its DN or by the value of
// another attribute.
TEST(LDAPPeer, AliasesComeFromTheEntryOfADnOrOfAnAttributeValue) {
  KLV_NEED_SLAPD(slapd);
  CLDAP server = TestServer(*slapd);
  char buffer[256] = "untouched";
  EXPECT_TRUE(server.GetUserAlias(kJdoeDn.c_str(), buffer, sizeof(buffer)));
  EXPECT_STREQ(buffer, "jdoe");
  // A size of 3 keeps two characters and the terminator, so smith becomes sm. The parentheses in
  // this DN are ordinary characters.
  EXPECT_TRUE(server.GetUserAlias("cn=Smith (IT),ou=people,dc=example,dc=test", buffer, 3));
  EXPECT_STREQ(buffer, "sm");
  strcpy(buffer, "untouched");
  // A DN with no entry returns false and leaves the buffer as it was.
  EXPECT_FALSE(server.GetUserAlias("uid=nobody,ou=people,dc=example,dc=test", buffer, 256));
  EXPECT_STREQ(buffer, "untouched");

  // Finds the entry whose employeeNumber equals the given value and returns its uid.
  EXPECT_TRUE(server.GetUserAliasAttribute("employeeNumber", "3F:9A:00:11:C2:7B", buffer, 256));
  EXPECT_STREQ(buffer, "jdoe");
  // The value is a value, never a pattern.
  EXPECT_FALSE(server.GetUserAliasAttribute("employeeNumber", "*", buffer, 256));
  // The value is taken literally, so text written to widen the filter matches no entry.
  EXPECT_FALSE(server.GetUserAliasAttribute("employeeNumber", "3F*)(uid=*", buffer, 256));
}

// Groups are expected in the order each step finds them: direct members first, then nested levels,
// then groups named by the user's entry, then the primary group, with each group listed once. For
// example, sales comes from both steps but appears once.
TEST(LDAPPeer, GroupsOfAUserByEveryStep) {
  KLV_NEED_SLAPD(slapd);
  struct Case {
    const char *what;
    const char *groupQuery, *groupMembership, *userMembership;
    int nested, type;
    const char *user;
    std::vector<std::string> groups;
  } cases[] = {
      {"by member DN",
       nullptr,
       "(member=%dn%)",
       nullptr,
       0,
       3,
       "jdoe",
       {"sales", "staff", "g1", "C++ devs"}},
      {"nested one level",
       nullptr,
       "(member=%dn%)",
       nullptr,
       1,
       3,
       "jdoe",
       {"sales", "staff", "g1", "C++ devs", "g2"}},
      {"nested to the end",
       nullptr,
       "(member=%dn%)",
       nullptr,
       -1,
       3,
       "jdoe",
       {"sales", "staff", "g1", "C++ devs", "g2", "g3"}},
      {"named by the user entry's DNs",
       nullptr,
       nullptr,
       "(seeAlso=%dn%)",
       0,
       3,
       "jdoe",
       {"sales", "viewers"}},
      {"named by a prefixed value",
       nullptr,
       nullptr,
       "(description=grp:%cn%)",
       0,
       3,
       "jdoe",
       {"auditors"}},
      {"both steps, each group once",
       nullptr,
       "(member=%dn%)",
       "(seeAlso=%dn%)",
       0,
       3,
       "jdoe",
       {"sales", "staff", "g1", "C++ devs", "viewers"}},
      {"primary group", nullptr, nullptr, nullptr, 0, 0, "jdoe", {"domain users"}},
      {"primary group and members",
       nullptr,
       "(member=%dn%)",
       nullptr,
       0,
       0,
       "mroe",
       {"staff", "viewers", "auditors", "domain users"}},
      {"no group with the primary group's token is no failure",
       nullptr,
       nullptr,
       nullptr,
       0,
       0,
       "mroe",
       {}},
      {"member attribute other than the DN",
       "(objectClass=posixGroup)",
       "(memberUid=%uid%)",
       nullptr,
       0,
       3,
       "jdoe",
       {"devs"}},
      {"a DN with parentheses", nullptr, "(member=%dn%)", nullptr, 0, 3, "smith", {"staff"}},
      {"a DN with an escaped comma", nullptr, "(member=%dn%)", nullptr, 0, 3, "jane", {"staff"}},
      {"names in UTF-8", nullptr, "(member=%dn%)", nullptr, 0, 3, "jos\xe9", {"\xe9quipe"}},
  };
  for (const Case &c : cases) {
    CLDAP server = TestServer(*slapd);
    if (c.groupQuery) server.SetGroupQuery(c.groupQuery);
    // The %dn%, %uid% and %cn% tokens in these queries stand for the user's own values, and a null
    // query skips its step.
    server.SetGroupMembershipQuery(c.groupMembership);
    server.SetUserMembershipQuery(c.userMembership);
    // 0 stops at direct groups, 1 adds g2, the group of a group, and -1 follows nesting down to g3
    // at the end of the chain.
    server.SetGroupNestedMembershipLevel(c.nested);
    // Type 0 adds the primary-group step, which the default type 3 leaves out.
    server.SetType(c.type);
    Groups got = GroupsOf(server, c.user);
    EXPECT_TRUE(got.ok) << c.what;
    EXPECT_EQ(got.names, c.groups) << c.what;
  }
}

// Kim has no primary group id, so the primary-group step fails the lookup. devs, found earlier by
// the member step, stays in the list, and the failing step logs its own name.
TEST(LDAPPeer, AUserWithoutPrimaryGroupIdFailsTheLookupAndKeepsWhatWasFound) {
  KLV_NEED_SLAPD(slapd);
  CLDAP server = TestServer(*slapd);
  server.SetType(0);
  server.SetGroupQuery("(objectClass=posixGroup)");
  server.SetGroupMembershipQuery("(memberUid=%uid%)");
  LogCapture log;
  Groups got = GroupsOf(server, "Kim");
  EXPECT_FALSE(got.ok);
  EXPECT_THAT(got.names, ElementsAre("devs"));
  EXPECT_THAT(log.Text(), HasSubstr("CLDAP::AddW2kPrimaryGroup ldap000000001: "));
}

// Wildcards and filter syntax in a user name, including an already escaped star, match no user, so
// each lookup fails with an empty list.
TEST(LDAPPeer, PatternCharactersInAUserNameFindNothing) {
  KLV_NEED_SLAPD(slapd);
  CLDAP server = TestServer(*slapd);
  server.SetGroupMembershipQuery("(member=%dn%)");
  server.SetUserMembershipQuery("(seeAlso=%dn%)");
  for (const char *user : {"*", "*)(", "jdoe)(uid=*", "j*", "\\2a"}) {
    Groups got = GroupsOf(server, user);
    EXPECT_FALSE(got.ok) << user;  // no such user
    EXPECT_TRUE(got.names.empty()) << user;
  }
}

// Each malformed query is logged with the server, the user and which query is wrong. A query with
// no token is wrong, one without parentheses is wrong, and a parenthesised query with no token is
// the wrong format.
TEST(LDAPPeer, MalformedMembershipQueriesFailWithTheirLine) {
  KLV_NEED_SLAPD(slapd);
  struct Case {
    const char *groupMembership, *userMembership, *line;
  } cases[] = {
      {"(member=dn)", nullptr,
       "CLDAP::GetUserGroups ldap000000001 jdoe: wrong group_membership_query"},
      {nullptr, "seeAlso", "CLDAP::GetUserGroups ldap000000001 jdoe: wrong user_membership_query"},
      {nullptr, "(seeAlso=dn)",
       "CLDAP::GetUserGroups ldap000000001 jdoe: wrong user_membership_query format"},
  };
  for (const Case &c : cases) {
    CLDAP server = TestServer(*slapd);
    server.SetGroupMembershipQuery(c.groupMembership);
    server.SetUserMembershipQuery(c.userMembership);
    LogCapture log;
    Groups got = GroupsOf(server, "jdoe");
    EXPECT_FALSE(got.ok);
    EXPECT_THAT(log.Text(), HasSubstr(c.line));
  }
}

TEST(LDAPPeer, AStalledDirectoryFailsWithinTheTimeLimit) {
  // A socket that completes connections and never answers: the kernel accepts them into
  // the backlog of a listening socket nobody serves.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
  // The backlog lets the client's connection complete even though accept is never called.
  ASSERT_EQ(listen(fd, 16), 0);
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);

  // The time limit is process-wide, so the old value is saved here and put back at the end.
  int saved = klv::auth::LdapTimeLimit();
  // A limit of one second keeps the stalled search short.
  klv::auth::SetLdapTimeLimit(1);
  CLDAP server;
  server.SetServer("127.0.0.1");
  server.SetPort(ntohs(address.sin_port));
  server.SetBase("dc=example,dc=test");
  server.SetUserQuery("(objectClass=*)");
  server.SetUserName("uid");
  server.SetGroupMembershipQuery("(member=%dn%)");
  server.SetName("ldap000000009");
  LogCapture log;
  Groups got = GroupsOf(server, "jdoe");
  EXPECT_FALSE(got.ok);
  // The timeout is logged as an LDAP error and makes GetUserGroups return false.
  EXPECT_THAT(log.Text(), HasSubstr("CLDAP::GetUserGroups ldap000000009 jdoe: Timed out"));
  klv::auth::SetLdapTimeLimit(saved);
  close(fd);
}
