// One directory server's settings and the text helpers of the lookups: the Latin-1 and
// UTF-8 conversions, filter and DN escaping, the user filter and the value choice.
#include "auth/directory/LDAP.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "auth/directory/LdapConnection.h"

namespace {

// Runs a conversion that returns a new[] array or null, and shows null as <null> so results
// compare as strings.
std::string Convert(char *(*fn)(const char *), const std::string &in) {
  std::unique_ptr<char[]> out(fn(in.c_str()));
  return out ? std::string(out.get()) : std::string("<null>");
}

std::string Choice(const CLDAP &server, const std::vector<std::string> &values) {
  std::unique_ptr<char[]> out(server.GetUserFilterOrder(values));
  return out ? std::string(out.get()) : std::string("<none>");
}

}  // namespace

// Every byte from 0x80 upward becomes a two-byte sequence, ASCII bytes pass through, and an empty
// string stays empty.
TEST(LDAPText, Latin1AndUtf8Conversions) {
  struct Case {
    const char *latin1, *utf8;
  } toUtf8[] = {{"abc", "abc"},
                {"\xc9", "\xc3\x89"},
                {"\xba", "\xc2\xba"},
                {"Jos\xe9 N\xfa\xf1\x65z", "Jos\xc3\xa9 N\xc3\xba\xc3\xb1\x65z"},
                {"\xff\x80", "\xc3\xbf\xc2\x80"},
                {"", ""}};
  for (const Case &c : toUtf8) EXPECT_EQ(Convert(CLDAP::Latin1UTF8, c.latin1), c.utf8);

  // Only two-byte sequences that fall within Latin-1 are folded. Longer sequences and a trailing
  // lone lead byte are kept byte for byte.
  Case toLatin1[] = {
      {"\xe9", "\xc3\xa9"},
      {"\xe2\x82\xac"
       "A",
       "\xe2\x82\xac"
       "A"},  // beyond Latin-1: the bytes stay
      {"\xba", "\xc2\xba"},
      {"plain", "plain"},
      {"a\xc3", "a\xc3"},  // a lead byte at the very end has no partner
  };
  for (const Case &c : toLatin1) EXPECT_EQ(Convert(CLDAP::UTF8Latin1, c.utf8), c.latin1);
  EXPECT_EQ(CLDAP::Latin1UTF8(nullptr), nullptr);
  EXPECT_EQ(CLDAP::UTF8Latin1(nullptr), nullptr);

  // Each backslash is doubled: one in the input, two in the output.
  char *escaped = CLDAP::EscapeDNBackslash("cn=Doe\\, Jane");
  EXPECT_STREQ(escaped, "cn=Doe\\\\, Jane");
  free(escaped);
  EXPECT_EQ(CLDAP::EscapeDNBackslash(nullptr), nullptr);
}

TEST(LDAPText, FilterAndDnEscaping) {
  // Filter escaping turns *, (, ), backslash and NUL into a backslash and two hex digits, and
  // leaves = alone.
  EXPECT_EQ(klv::auth::LdapFilterValue("*)(uid=*"), "\\2a\\29\\28uid=\\2a");
  EXPECT_EQ(klv::auth::LdapFilterValue("cn=Smith (IT),o=x\\y"), "cn=Smith \\28IT\\29,o=x\\5cy");
  EXPECT_EQ(klv::auth::LdapFilterValue(std::string("a\0b", 3)), "a\\00b");
  // DN escaping puts a backslash before , + = ; < > " and backslash, and before a leading # or
  // space and a trailing space. Plain values pass through unchanged.
  EXPECT_EQ(klv::auth::LdapDnValue("Doe, Jane"), "Doe\\, Jane");
  EXPECT_EQ(klv::auth::LdapDnValue("#a+b=c;<d>\"e\\ "), "\\#a\\+b\\=c\\;\\<d\\>\\\"e\\\\\\ ");
  EXPECT_EQ(klv::auth::LdapDnValue(" lead"), "\\ lead");
  EXPECT_EQ(klv::auth::LdapDnValue("jdoe"), "jdoe");
}

TEST(LDAPSettings, UserFilterNeedsAStarAndIsKeptLowerCased) {
  CLDAP server;
  // A null buffer asks only for the length, and an unset filter gives 0.
  EXPECT_EQ(server.GetUserFilter(nullptr), 0);
  EXPECT_TRUE(server.SetUserFilter("John*"));
  char buffer[32];
  // The filter getter counts the terminator: john* has five characters and gives 6, while an empty
  // filter gives 0.
  EXPECT_EQ(server.GetUserFilter(buffer), 6);
  EXPECT_STREQ(buffer, "john*");
  EXPECT_FALSE(server.SetUserFilter("john"));  // no '*': refused, nothing changes
  EXPECT_EQ(server.GetUserFilter(buffer), 6);
  EXPECT_TRUE(server.SetUserFilter(""));
  EXPECT_EQ(server.GetUserFilter(buffer), 0);
  EXPECT_STREQ(buffer, "");
}

// Order 0 gives jdoe and order 1 gives John.Doe from these two values, while a filter keeps only
// the values it matches.
TEST(LDAPSettings, ValueChoiceFollowsOrderAndFilter) {
  CLDAP server;
  std::vector<std::string> jdoe = {"jdoe", "John.Doe"};
  EXPECT_EQ(Choice(server, jdoe), "jdoe");
  server.SetOrder(1);
  EXPECT_EQ(Choice(server, jdoe), "John.Doe");
  server.SetOrder(0);
  server.SetUserFilter("john*");
  EXPECT_EQ(Choice(server, jdoe), "John.Doe");  // matched lower-cased, given as stored
  server.SetUserFilter("x*");
  EXPECT_EQ(Choice(server, jdoe), "<none>");
  EXPECT_EQ(Choice(server, {}), "<none>");
  server.SetUserFilter(nullptr);
  // With no filter, a single UTF-8 value comes back converted to Latin-1, as UTF8Latin1 converts
  // it.
  EXPECT_EQ(Choice(server, {"jos\xc3\xa9"}), "jos\xe9");
}

// Assignment copies every setting, unset ones included. Destroy clears the strings and resets the
// type to 3 but keeps the order.
TEST(LDAPSettings, CopiesAreDeepAndAccessorsReportLengths) {
  CLDAP a;
  a.SetServer("dir.example.test");
  a.SetPort(389);
  a.SetPassword("pw");
  a.SetUserFilter("j*");
  a.SetGroupNestedMembershipLevel(-1);
  a.SetOrder(1);
  a.SetType(0);
  CLDAP b;
  b.SetBase("o=old");
  // Changing a afterwards leaves b's server as it was, so the strings are separate copies.
  b = a;
  a.SetServer("other");
  char buffer[64];
  // The server getter does not count the terminator: dir.example.test has 16 characters.
  EXPECT_EQ(b.GetServer(buffer), 16);
  EXPECT_STREQ(buffer, "dir.example.test");
  EXPECT_EQ(b.GetBase(buffer), 0);  // a's unset base replaced b's
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(b.GetPassword(nullptr), 2);
  // j* gives 3, because the terminator is counted as in GetUserFilter.
  EXPECT_EQ(b.GetUserFilter(nullptr), 3);
  EXPECT_EQ(b.GetGroupNestedMembershipLevel(), -1);
  EXPECT_EQ(b.GetOrder(), 1);
  EXPECT_EQ(b.GetType(), 0);
  EXPECT_EQ(CLDAP().GetType(), 3);
  b.Destroy();
  EXPECT_EQ(b.GetServer(nullptr), 0);
  EXPECT_EQ(b.GetType(), 3);
  EXPECT_EQ(b.GetOrder(), 1);  // the order stays
}

// A zero size or a null buffer makes GetUserAlias return false without contacting the server, and
// the buffer stays as it was.
TEST(LDAPSettings, AliasWithoutRoomAsksNobody) {
  CLDAP server;
  server.SetServer("127.0.0.1");  // never contacted
  char buffer[8] = "x";
  EXPECT_FALSE(server.GetUserAlias("uid=a,o=b", buffer, 0));
  EXPECT_FALSE(server.GetUserAlias("uid=a,o=b", nullptr, 8));
  EXPECT_STREQ(buffer, "x");
}
