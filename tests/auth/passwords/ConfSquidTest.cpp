// Finding the proxy's password file through its configuration and listing its users.
#include "auth/passwords/ConfSquid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

// Empties the list into strings and frees each item with delete[], so every item must come from
// new[].
std::vector<std::string> Take(CPtrList &list) {
  std::vector<std::string> out;
  while (!list.IsEmpty()) {
    char *text = static_cast<char *>(list.RemoveHead());
    out.push_back(text);
    delete[] text;
  }
  return out;
}

}  // namespace

// Only the last "auth_param basic program" line counts, even when it is indented. The path is the
// word after the program, and it ends at a blank. Words after the path are ignored, and the
// keyword is matched with its case.
TEST(ConfSquid, FindsThePasswordFileOfTheLastDirective) {
  // The comment line of 302 characters and the directive of over 250 characters must both be read
  // whole, or the path would be lost.
  const std::string longLine = "# " + std::string(300, '#') + "\nauth_param basic program " +
                               std::string(250, 'p') + " /etc/long\n";
  struct Case {
    const char *name, *conf, *found;
  } cases[] = {
      {"one", "auth_param basic program /usr/lib/squid/basic_ncsa_auth /etc/squid/one\n",
       "/etc/squid/one"},
      {"two directives, the second wins",
       "auth_param basic program prog /etc/a\nhttp_port 3128\n"
       "  auth_param basic program prog /etc/b extra\n",
       "/etc/b"},
      {"a tab instead of a blank names nothing", "auth_param basic program prog\t/etc/a\n", ""},
      {"program only", "auth_param basic program prog\n", ""},
      {"other case is not the directive", "Auth_param basic program prog /etc/a\n", ""},
      {"no final line feed", "auth_param basic program prog /etc/c", "/etc/c"},
      {"a long line is read whole", longLine.c_str(), "/etc/long"},
  };
  for (const Case &c : cases) {
    CTempDir dir;
    std::string conf = dir.Write("squid.conf", c.conf);
    CConfSquid squid(conf.c_str());
    // The return value is 0 even when no path is found; the path is then empty.
    EXPECT_EQ(squid.GetFilePasswd(), 0) << c.name;
    EXPECT_EQ(squid.GetPasswordFilePath(), c.found) << c.name;
  }
}

TEST(ConfSquid, APathOnceFoundStaysKnown) {
  CTempDir dir;
  std::string conf = dir.Write("squid.conf", "auth_param basic program prog /etc/a\n");
  CConfSquid squid(conf.c_str());
  ASSERT_EQ(squid.GetFilePasswd(), 0);
  // The rewritten file has no directive, yet the second read keeps the path of the first.
  dir.Write("squid.conf", "http_port 3128\n");
  ASSERT_EQ(squid.GetFilePasswd(), 0);
  EXPECT_EQ(squid.GetPasswordFilePath(), "/etc/a");
}

// A name ends at the first colon. The colon-less line keeps its line feed, and a 400-character
// name comes back whole.
TEST(ConfSquid, ListsTheUserNamesOfThePasswordFile) {
  CTempDir dir;
  std::string passwords =
      dir.Write("passwd", "ana:$apr1$abc$def\nbob:{SHA}xyz=\nlonely\n" + std::string(400, 'u') +
                              ":" + std::string(400, 'h') + "\n");
  std::string conf = dir.Write(
      "squid.conf", "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + passwords + "\n");
  CConfSquid squid(conf.c_str());
  CPtrList users;
  // The list already holds "x", but after GetUsers it holds only the four names, which are also
  // its return value.
  users.AddTail(new char[2]{'x', '\0'});
  EXPECT_EQ(squid.GetUsers(users), 4);
  EXPECT_EQ(Take(users),
            (std::vector<std::string>{"ana", "bob", "lonely\n", std::string(400, 'u')}));
}

// -2 means the configuration cannot be read, 0 means no directive, and -1 means the named password
// file cannot be read; in each case no user is listed.
TEST(ConfSquid, ReportsWhichFileCouldNotBeRead) {
  CTempDir dir;
  CPtrList users;
  CConfSquid missingConf(dir.File("none.conf").c_str());
  EXPECT_EQ(missingConf.GetUsers(users), -2);

  std::string unnamed = dir.Write("plain.conf", "http_port 3128\n");
  CConfSquid noDirective(unnamed.c_str());
  EXPECT_EQ(noDirective.GetUsers(users), 0);

  std::string conf =
      dir.Write("squid.conf", "auth_param basic program prog " + dir.File("gone") + "\n");
  CConfSquid missingPasswords(conf.c_str());
  EXPECT_EQ(missingPasswords.GetUsers(users), -1);
  EXPECT_TRUE(users.IsEmpty());
}
