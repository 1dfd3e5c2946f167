/*
 * Checks the CGI query parser: cgigetval finds a named value and decodes it, xctod and unescstring
 * are the decoding steps it relies on, and QueryWithoutPasswords blanks password values for the
 * trace. The parser keeps the first query it is given until ResetCgiQuery, so each lookup here
 * resets before and after.
 */
#include "cluster/nodegrid/QueryString.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

namespace {

// The value of name in query (a fresh query for every call), "<none>" when absent.
std::string Value(const char *query, const char *name) {
  // Reset on both sides: the first call fixes the query, so without it a case would read the
  // previous case's query.
  klv::cluster::ResetCgiQuery();
  // The result is an owned array, or null when the name is absent.
  std::unique_ptr<char[]> value(cgigetval(name, query));
  klv::cluster::ResetCgiQuery();
  return value ? std::string(value.get()) : std::string("<none>");
}

}  // namespace

// Names match exactly and by case at the start of a pair, the first match wins, and empty pairs
// are skipped; a '%' without two following characters is kept as it is, while in %%41 the pair %%4
// yields byte 4, so the first '%' counts as a zero digit in the low 8 bits.
TEST(QueryString, FindsTheFirstPairWithExactlyThatName) {
  struct Case {
    const char *query, *name, *value;
  } cases[] = {
      {"option=3&cluster=x%20y+z", "cluster", "x y z"},
      {"junk&option=7", "option", "7"},
      {"option=1&option=2", "option", "1"},
      {"Option=1", "option", "<none>"},
      {"options=1", "option", "<none>"},
      {"xoption=1&option=2", "option", "2"},
      {"option=", "option", ""},
      {"a=1&&b=2", "b", "2"},
      {"", "option", "<none>"},
      {"v=%41%4a%4A", "v", "AJJ"},
      {"v=%zz", "v", "S"},  // 16 * 35 + 35, kept to 8 bits
      {"v=100%", "v", "100%"},
      {"v=1%4", "v", "1%4"},
      {"v=%%41", "v",
       "\x04"
       "1"},
  };
  for (const Case &c : cases) EXPECT_EQ(Value(c.query, c.name), c.value) << c.query;
}

// The second call's query is ignored until a reset, and a null query makes the parser read
// QUERY_STRING instead.
TEST(QueryString, TheFirstCallFixesTheQueryAndTheEnvironmentStandsInForNone) {
  klv::cluster::ResetCgiQuery();
  std::unique_ptr<char[]> first(cgigetval("a", "a=1"));
  std::unique_ptr<char[]> later(cgigetval("a", "a=2"));
  EXPECT_STREQ(later.get(), "1");
  klv::cluster::ResetCgiQuery();
  setenv("QUERY_STRING", "a=env", 1);
  std::unique_ptr<char[]> fromEnvironment(cgigetval("a", nullptr));
  EXPECT_STREQ(fromEnvironment.get(), "env");
  // Clears both the environment and the fixed query so later tests start from nothing.
  unsetenv("QUERY_STRING");
  klv::cluster::ResetCgiQuery();
}

// xctod reads hex digits of either case, gives 16 for G and 0 for '-'; unescstring decodes into
// out and returns it, and its last argument bounds the output: 1 refuses three input bytes, 2 does
// not.
TEST(QueryString, DecodingHelpers) {
  EXPECT_EQ(xctod('7'), 7);
  EXPECT_EQ(xctod('a'), 10);
  EXPECT_EQ(xctod('F'), 15);
  EXPECT_EQ(xctod('G'), 16);
  EXPECT_EQ(xctod('-'), 0);
  char out[16];
  EXPECT_EQ(unescstring("a+b%21", 6, out, 10), out);
  EXPECT_STREQ(out, "a b!");
  EXPECT_EQ(unescstring("abc", 3, out, 1), nullptr);
  EXPECT_NE(unescstring("abc", 3, out, 2), nullptr);
}

// Each name here containing pass in any case keeps its '=' but loses its value; a bare pass
// without '=' stays as it is.
TEST(QueryString, TraceFormLeavesOutEveryPasswordValue) {
  EXPECT_EQ(klv::cluster::QueryWithoutPasswords(
                "option=5&srvPass=s3&srvName=b&passwd=x&NEWPASSWORD=y&ldap_passwd0=z&pass&q=1"),
            "option=5&srvPass=&srvName=b&passwd=&NEWPASSWORD=&ldap_passwd0=&pass&q=1");
  EXPECT_EQ(klv::cluster::QueryWithoutPasswords(""), "");
}
