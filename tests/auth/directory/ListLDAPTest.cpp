// The directory-server list: identifiers, edits on copies, and ldap.conf (store and load
// round trip, scrambled administrator fields, optional keys, broken blocks, values the
// file cannot carry, mode 0600).
#include "auth/directory/ListLDAP.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "auth/directory/LDAPFiles.h"
#include "foundation/crypto/UriCode.h"
#include "foundation/system/Clock.h"
#include "tests/support/TempDir.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Asks the getter once with a null buffer for the length, allocates one more byte for the
// terminator, then fills and copies it out; it works for any string getter of CLDAP with this
// signature.
std::string Get(const CLDAP &s, int (CLDAP::*getter)(char *) const) {
  std::unique_ptr<char[]> buffer(new char[(s.*getter)(nullptr) + 1]);
  (s.*getter)(buffer.get());
  return buffer.get();
}

// Every string field gets a value, so a round trip can compare them all; the password holds a
// non-ASCII byte and a space, so its scrambled form is checked against more than plain letters.
CLDAP Server(const char *name, const char *host) {
  CLDAP s;
  s.SetName(name);
  s.SetServer(host);
  s.SetPort(389);
  s.SetBase("dc=example,dc=test");
  s.SetAdmin("cn=admin,dc=example,dc=test");
  s.SetPassword("s3cr\xe9t pw");
  s.SetUserQuery("(objectClass=inetOrgPerson)");
  s.SetUserName("uid");
  s.SetUserMembershipQuery("(seeAlso=%dn%)");
  s.SetGroupQuery("(objectClass=groupOfNames)");
  s.SetGroupName("cn");
  s.SetGroupMembershipQuery("(member=%dn%)");
  return s;
}

// GetAt hands back an owned copy, or null past the end, so the walk stops at the first null and
// each copy is deleted as it goes.
std::vector<std::string> Names(CListLDAP &list) {
  std::vector<std::string> out;
  for (int i = 0;; ++i) {
    std::unique_ptr<CLDAP> s(list.GetAt(i));
    if (!s) return out;
    out.push_back(Get(*s, &CLDAP::GetName));
  }
}

// One block's required keys in the order the loader expects, with no optional keys and no closing
// name line; the tests append both.
const char kBlockStart[] =
    "server \"h\"\nport 389\nadmin \"\"\npassword \"\"\nbase \"b\"\ntype 3\n"
    "user_query \"(uid=*)\"\nuser_name \"uid\"\nuser_membership_query \"\"\n"
    "group_query \"(cn=*)\"\ngroup_name \"cn\"\ngroup_membership_query \"(member=%dn%)\"\n";

}  // namespace

TEST(ListLDAP, IdentifiersAreNewAndEditsWorkOnCopies) {
  KlvSetClock(1700000000);
  CListLDAP list;
  std::unique_ptr<char[]> first(list.GetNewLDAPName());
  // Four letters of "ldap" plus at least nine digits make at least 13 characters.
  EXPECT_GE(strlen(first.get()), 13u);  // "ldap" and at least nine digits
  EXPECT_EQ(std::string(first.get(), 4), "ldap");
  list.AddLDAP(Server(first.get(), "a"));
  std::unique_ptr<char[]> second(list.GetNewLDAPName());
  EXPECT_STRNE(first.get(), second.get());
  list.AddLDAP(Server(second.get(), "b"));
  list.AddLDAP(Server("ldap000000003", "c"));
  EXPECT_EQ(list.GetSize(), 3);

  // The returned entry is the caller's own, so editing it leaves the list's entry unchanged, as
  // the second fetch shows.
  std::unique_ptr<CLDAP> copy(list.GetLDAP(second.get()));
  ASSERT_TRUE(copy);
  copy->SetServer("changed");  // the list keeps its own
  std::unique_ptr<CLDAP> again(list.GetLDAP(second.get()));
  EXPECT_EQ(Get(*again, &CLDAP::GetServer), "b");
  EXPECT_EQ(list.GetLDAP("LDAP000000003"), nullptr);  // exact comparison
  EXPECT_EQ(list.GetAt(-1), nullptr);
  EXPECT_EQ(list.GetAt(3), nullptr);

  std::string a = first.get(), b = second.get();
  // A move past either end, or of an unknown name, leaves the order unchanged.
  list.MoveLDAP(a.c_str(), true);         // the first cannot move up
  list.MoveLDAP("ldap000000003", false);  // the last cannot move down
  list.MoveLDAP("unknown", true);
  EXPECT_THAT(Names(list), ElementsAre(a, b, "ldap000000003"));
  // Moving up swaps with the entry before: a, b, ldap000000003 becomes a, ldap000000003, b.
  list.MoveLDAP("ldap000000003", true);
  EXPECT_THAT(Names(list), ElementsAre(a, "ldap000000003", b));

  EXPECT_TRUE(list.ModifyLDAP(b.c_str(), Server(b.c_str(), "modified")));
  EXPECT_EQ(Get(*std::unique_ptr<CLDAP>(list.GetLDAP(b.c_str())), &CLDAP::GetServer), "modified");
  // A page's save of a server that another page deleted since does not bring it back.
  list.DelLDAP("ldap000000003");
  list.DelLDAP("unknown");
  // ModifyLDAP only replaces an entry that is present: a deleted name gives false and is not added
  // again.
  EXPECT_FALSE(list.ModifyLDAP("ldap000000003", Server("ldap000000003", "c")));
  EXPECT_THAT(Names(list), ElementsAre(a, b));
  list.Clear();
  EXPECT_EQ(list.GetSize(), 0);
  KlvResetClock();
}

TEST(ListLDAP, NewIdentifiersSkipThoseInUse) {
  KlvSetClock(1800000000);
  CListLDAP list;
  std::unique_ptr<char[]> probe(list.GetNewLDAPName());
  // The number after "ldap" in the probe plus one, formatted as nine digits: a probe ending in 123
  // gives a taken name ending in 124. The test counts on that being the next draw, so holding it
  // checks that GetNewLDAPName passes over names in use.
  long next = strtol(probe.get() + 4, nullptr, 10) + 1;
  char taken[32];
  snprintf(taken, sizeof(taken), "ldap%09ld", next);
  list.AddLDAP(Server(taken, "a"));
  std::unique_ptr<char[]> fresh(list.GetNewLDAPName());
  EXPECT_STRNE(fresh.get(), taken);
  KlvResetClock();
}

// With no servers, every question fails and every list stays empty.
TEST(ListLDAP, AnEmptyListAnswersNothing) {
  CListLDAP list;
  CPtrList names;
  list.GetUsers(names);
  EXPECT_TRUE(names.IsEmpty());
  list.GetGroups(names);
  EXPECT_TRUE(names.IsEmpty());
  char buffer[64];
  EXPECT_FALSE(list.CheckUserLDAP("jdoe", "secret", true));
  EXPECT_FALSE(list.GetUserGroups("jdoe", names));
  EXPECT_FALSE(list.GetUserAlias("uid=jdoe,o=x", buffer, sizeof(buffer)));
  EXPECT_FALSE(list.GetUserAliasAttribute("employeeNumber", "x", buffer, sizeof(buffer)));
}

TEST(LdapConf, StoreThenLoadGivesTheSameServersWithScrambledAdminFields) {
  CTempDir dir;
  std::string path = dir.File("ldap.conf");
  CListLDAP list;
  CLDAP first = Server("ldap000000001", "dir1.example.test");
  // The first server sets all three optional keys and type 0, so they are written; the second
  // leaves admin and password null.
  first.SetGroupNestedMembershipLevel(-1);
  first.SetUserFilter("j*");
  first.SetOrder(1);
  first.SetType(0);
  list.AddLDAP(first);
  CLDAP second = Server("ldap000000002", "dir2.example.test");
  second.SetAdmin(nullptr);
  second.SetPassword(nullptr);
  list.AddLDAP(second);
  ASSERT_TRUE(StoreLDAP(path.c_str(), list));

  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = CTempDir::Read(path);
  // Neither the administrator DN nor the password appears in clear text.
  EXPECT_THAT(text, Not(HasSubstr("s3cr")));
  EXPECT_THAT(text, Not(HasSubstr("cn=admin")));
  // The stored password is expected to equal UriCode's encoding under this key, quoted.
  UriCode code("p29m8301");
  EXPECT_THAT(text, HasSubstr(std::string("password \"") + code.encode("s3cr\xe9t pw") + "\""));
  EXPECT_THAT(text, HasSubstr("admin \"\"\npassword \"\"\n"));  // unset: empty values
  // Optional keys come in this order right before name, which ends the block.
  EXPECT_THAT(text, HasSubstr("group_nested_membership_level -1\nuser_filter \"j*\"\norder 1\n"
                              "name \"ldap000000001\"\n"));

  CListLDAP loaded;
  // A stale entry is added first to show that loading replaces the list rather than appending to
  // it.
  loaded.AddLDAP(Server("ldap000000099", "stale"));  // loading replaces
  ASSERT_TRUE(LoadLDAP(path.c_str(), loaded));
  ASSERT_EQ(loaded.GetSize(), 2);
  std::unique_ptr<CLDAP> a(loaded.GetAt(0)), b(loaded.GetAt(1));
  for (auto getter : {&CLDAP::GetServer, &CLDAP::GetBase, &CLDAP::GetAdmin, &CLDAP::GetPassword,
                      &CLDAP::GetUserQuery, &CLDAP::GetUserName, &CLDAP::GetUserMembershipQuery,
                      &CLDAP::GetGroupQuery, &CLDAP::GetGroupName, &CLDAP::GetGroupMembershipQuery,
                      &CLDAP::GetName}) {
    EXPECT_EQ(Get(*a, getter), Get(first, getter));
    EXPECT_EQ(Get(*b, getter), Get(second, getter));
  }
  EXPECT_EQ(a->GetPort(), 389);
  EXPECT_EQ(a->GetType(), 0);
  EXPECT_EQ(a->GetGroupNestedMembershipLevel(), -1);
  EXPECT_EQ(a->GetOrder(), 1);
  // GetUserFilter with a null buffer gives the size including the terminator: 3 for "j*", and 0
  // when no filter is set.
  EXPECT_EQ(a->GetUserFilter(nullptr), 3);
  EXPECT_EQ(b->GetUserFilter(nullptr), 0);

  // Stored again, the file is the same.
  ASSERT_TRUE(StoreLDAP(path.c_str(), loaded));
  // A byte-identical second file shows that the load lost nothing and that scrambling gives the
  // same output each time.
  EXPECT_EQ(CTempDir::Read(path), text);
}

TEST(LdapConf, OptionalKeysTakeTheirDefaultsOnlyInTheirPlace) {
  CTempDir dir;
  struct Case {
    const char *middle;
    bool ok;
    int level, order, filter;
  } cases[] = {
      {"", true, 0, 0, 0},
      {"group_nested_membership_level 2\n", true, 2, 0, 0},
      {"group_nested_membership_level 2\norder 1\n", true, 2, 1, 0},
      {"user_filter \"ab*\"\n", true, 0, 0, 4},
      {"user_filter \"abc\"\n", true, 0, 0, 0},                        // no '*': no filter
      {"order 1\ngroup_nested_membership_level 2\n", false, 0, 0, 0},  // out of place
      {"orden 1\n", false, 0, 0, 0},  // an optional key's length, another name
  };
  // Each case puts its middle keys between a block start and the name, then adds a second complete
  // block; a key out of place, or an unknown key, fails the first block.
  for (const Case &c : cases) {
    std::string path =
        dir.Write("ldap.conf", std::string(kBlockStart) + c.middle + "name \"ldap000000001\"\n" +
                                   kBlockStart + "name \"ldap000000002\"\n");
    CListLDAP list;
    EXPECT_EQ(LoadLDAP(path.c_str(), list), c.ok) << c.middle;
    if (!c.ok) {
      // The failure is in the first block, so no server is kept.
      EXPECT_EQ(list.GetSize(), 0) << c.middle;
      continue;
    }
    ASSERT_EQ(list.GetSize(), 2) << c.middle;
    std::unique_ptr<CLDAP> s(list.GetAt(0));
    EXPECT_EQ(s->GetGroupNestedMembershipLevel(), c.level) << c.middle;
    EXPECT_EQ(s->GetOrder(), c.order) << c.middle;
    EXPECT_EQ(s->GetUserFilter(nullptr), c.filter) << c.middle;
  }
}

TEST(LdapConf, ABrokenBlockFailsTheLoadAndKeepsTheBlocksBeforeIt) {
  CTempDir dir;
  std::string good = std::string(kBlockStart) + "name \"ldap000000001\"\n";
  struct Case {
    std::string text;
    bool ok;
    int servers;
  } cases[] = {
      {"", true, 0},
      {"# only a comment\n", true, 0},
      {good, true, 1},
      {good + "something else\n", true, 1},
      {good + "server \"x\"\nport 1\n", false, 1},
      {good + std::string(kBlockStart), false, 1},  // no name
      {std::string("server \"h\"\nport x\n"), false, 0},
  };
  // Text after a complete block that does not start a block is passed over; a block cut short, or
  // one with a bad port, fails the load but keeps the blocks before it.
  for (const Case &c : cases) {
    std::string path = dir.Write("ldap.conf", c.text);
    CListLDAP list;
    EXPECT_EQ(LoadLDAP(path.c_str(), list), c.ok) << c.text;
    EXPECT_EQ(list.GetSize(), c.servers) << c.text;
  }
  CListLDAP list;
  list.AddLDAP(Server("ldap000000001", "h"));
  // A missing file still empties the list before the load fails.
  EXPECT_FALSE(LoadLDAP(dir.File("missing.conf").c_str(), list));
  EXPECT_EQ(list.GetSize(), 0);  // emptied all the same
}

TEST(LdapConf, ValuesTheFileCannotCarryAreRefusedAndTheOldFileKept) {
  CTempDir dir;
  std::string path = dir.Write("ldap.conf", "kept\n");
  // A '#', a double quote, a newline or a carriage return in a plain field makes the store fail,
  // and the existing file is left as it was.
  for (const char *bad : {"(cn=a#b)", "say \"x\"", "two\nlines", "cr\r"}) {
    CListLDAP list;
    CLDAP s = Server("ldap000000001", "h");
    s.SetGroupQuery(bad);
    list.AddLDAP(s);
    EXPECT_FALSE(StoreLDAP(path.c_str(), list)) << bad;
    EXPECT_EQ(CTempDir::Read(path), "kept\n");
  }
  // Scrambled fields may hold anything.
  CListLDAP list;
  CLDAP s = Server("ldap000000001", "h");
  // The password is scrambled before writing, so characters refused in plain fields survive the
  // round trip.
  s.SetPassword("p#w\"d");
  list.AddLDAP(s);
  ASSERT_TRUE(StoreLDAP(path.c_str(), list));
  CListLDAP loaded;
  ASSERT_TRUE(LoadLDAP(path.c_str(), loaded));
  EXPECT_EQ(Get(*std::unique_ptr<CLDAP>(loaded.GetAt(0)), &CLDAP::GetPassword), "p#w\"d");
}
