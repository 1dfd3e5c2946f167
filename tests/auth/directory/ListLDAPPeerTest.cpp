// The directory-server list against a real slapd: password checks in server order, the
// merged name lists, a user's groups from the first server that answers, and aliases of
// DNs and LDAP URLs.
#include "auth/directory/ListLDAP.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/auth/directory/DirectoryPeer.h"
#include "tests/support/LocalPeer.h"

using klvtest::Take;
using klvtest::TestServer;
using ::testing::ElementsAre;

namespace {

// A server entry whose port nobody listens on.
CLDAP Unreachable(const CSlapd &slapd, const char *name) {
  CLDAP s = TestServer(slapd, name);
  s.SetPort(FreeLoopbackPort());
  return s;
}

}  // namespace

TEST(ListLDAPPeer, PasswordsAreCheckedInServerOrder) {
  KLV_NEED_SLAPD(slapd);
  CListLDAP one;
  one.AddLDAP(TestServer(*slapd));
  EXPECT_TRUE(one.CheckUserLDAP("jdoe", "secret", true));
  EXPECT_TRUE(one.CheckUserLDAP("John.Doe", "secret", true));
  EXPECT_TRUE(one.CheckUserLDAP("jos\xe9", "secret3", true));
  EXPECT_TRUE(one.CheckUserLDAP("smith", "secret4", true));
  EXPECT_FALSE(one.CheckUserLDAP("jdoe", "wrong", true));
  EXPECT_FALSE(one.CheckUserLDAP("jdoe", "", true));  // never an unauthenticated bind
  EXPECT_FALSE(one.CheckUserLDAP("nobody", "secret", true));
  EXPECT_FALSE(one.CheckUserLDAP("*", "secret", true));
  EXPECT_FALSE(one.CheckUserLDAP("j*", "secret", true));

  // Without the user search the DN is built from the name.
  CListLDAP direct;
  CLDAP people = TestServer(*slapd);
  people.SetBase("ou=people,dc=example,dc=test");
  direct.AddLDAP(people);
  EXPECT_TRUE(direct.CheckUserLDAP("jdoe", "secret", false));
  EXPECT_FALSE(direct.CheckUserLDAP("jdoe", "wrong", false));
  EXPECT_FALSE(direct.CheckUserLDAP("jane", "secret5", false));  // her DN is another
  EXPECT_FALSE(direct.CheckUserLDAP("jdoe,ou=people", "secret", false));

  // An unreachable first server hands over to the next, in both forms.
  CListLDAP fallback;
  fallback.AddLDAP(Unreachable(*slapd, "ldap000000001"));
  fallback.AddLDAP(people);
  EXPECT_TRUE(fallback.CheckUserLDAP("jdoe", "secret", true));
  EXPECT_TRUE(fallback.CheckUserLDAP("jdoe", "secret", false));

  // A first server that refuses the password ends the walk.
  CListLDAP refusing;
  CLDAP wrongBase = TestServer(*slapd, "ldap000000001");
  wrongBase.SetBase("ou=groups,dc=example,dc=test");
  refusing.AddLDAP(wrongBase);
  refusing.AddLDAP(people);
  EXPECT_FALSE(refusing.CheckUserLDAP("jdoe", "secret", false));
  // With the user search the first does not know the user, so the second decides.
  EXPECT_TRUE(refusing.CheckUserLDAP("jdoe", "secret", true));
}

TEST(ListLDAPPeer, NamesOfSeveralServersAreMergedOnceFromTheGreatest) {
  KLV_NEED_SLAPD(slapd);
  CListLDAP list;
  CLDAP a = TestServer(*slapd, "ldap000000001");
  a.SetUserQuery("(|(uid=jdoe)(uid=mroe))");
  CLDAP b = TestServer(*slapd, "ldap000000002");
  b.SetUserQuery("(|(uid=mroe)(uid=Kim))");
  list.AddLDAP(a);
  CPtrList names;
  list.GetUsers(names);
  EXPECT_THAT(Take(names), ElementsAre("jdoe", "mroe"));  // one server: as it lists them
  list.AddLDAP(b);
  list.AddLDAP(Unreachable(*slapd, "ldap000000003"));
  list.GetUsers(names);
  EXPECT_THAT(Take(names), ElementsAre("mroe", "jdoe", "Kim"));  // byte order, reversed
}

TEST(ListLDAPPeer, GroupsComeFromTheFirstServerThatSucceeds) {
  KLV_NEED_SLAPD(slapd);
  CListLDAP list;
  CLDAP good = TestServer(*slapd, "ldap000000002");
  good.SetGroupMembershipQuery("(member=%dn%)");
  list.AddLDAP(Unreachable(*slapd, "ldap000000001"));
  list.AddLDAP(good);
  CPtrList groups;
  EXPECT_TRUE(list.GetUserGroups("jdoe", groups));
  EXPECT_THAT(Take(groups), ElementsAre("sales", "staff", "g1", "C++ devs"));
}

TEST(ListLDAPPeer, AliasesOfUrlsAskTheirHostsServerFirst) {
  KLV_NEED_SLAPD(slapd);
  CListLDAP list;
  CLDAP byName = TestServer(*slapd, "ldap000000001");
  byName.SetServer("localhost");
  byName.SetOrder(1);  // this one answers John.Doe
  list.AddLDAP(byName);
  list.AddLDAP(TestServer(*slapd, "ldap000000002"));  // 127.0.0.1, answers jdoe
  std::string port = std::to_string(slapd->Port());
  char alias[256];
  struct Case {
    std::string text;
    const char *alias;
  } cases[] = {
      {"uid=jdoe,ou=people,dc=example,dc=test", "John.Doe"},
      {"ldap://127.0.0.1:" + port + "/uid=jdoe,ou=people,dc=example,dc=test", "jdoe"},
      {"ldap://localhost:" + port + "/uid=jdoe,ou=people,dc=example,dc=test", "John.Doe"},
      {"ldap://other.example.test/uid=jdoe,ou=people,dc=example,dc=test", "John.Doe"},
      {"ldap://127.0.0.1:" + port + "/cn=Smith%20(IT),ou=people,dc=example,dc=test", "smith"},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(list.GetUserAlias(c.text.c_str(), alias, sizeof(alias))) << c.text;
    EXPECT_STREQ(alias, c.alias) << c.text;
  }
  EXPECT_FALSE(list.GetUserAlias("uid=nobody,ou=people,dc=example,dc=test", alias, 256));
  EXPECT_TRUE(
      list.GetUserAliasAttribute("employeeNumber", "3F:9A:00:11:C2:7B", alias, sizeof(alias)));
  EXPECT_STREQ(alias, "John.Doe");
}
