// kelvanecli against the settings pages of a running kelvane_server: the commands that
// read a page first (the filter settings, the identification settings, a directory
// server's form) find the fields and script values they need in the pages' templates,
// and every command's request changes the installation's files as the page says.
#include <gtest/gtest.h>

#include <string>

#include "tests/admin/PagesTestKit.h"
#include "tests/support/ProgramRun.h"

using namespace klvtest;

TEST(SettingsCli, CommandsChangeTheSettingsThroughThePages) {
  CPagesDaemon d;
  ASSERT_TRUE(d.Start()) << d.Inst().Error();
  CTempDir work;
  work.Write("cli.conf",
             "admin\ntest-password\n127.0.0.1\n" + std::to_string(d.Inst().adminPort) + "\n");
  auto run = [&](const std::string &line) {
    return RunProgram({BuiltProgram("kelvanecli")}, {}, work.Path(), 60, line + "\n\n").output;
  };
  const std::string ok = "Configuration added successfully\n";
  std::string logs = d.Inst().LogDir();
  struct Step {
    std::string line, file, expected;
  } steps[] = {
      {"saveconfig Inactive local " + logs + " 0 0000000 1 101010101010 1", "etc/config.conf",
       "active FALSE\nstop_url \"local\"\n"},
      {"saveconfig Active local " + logs + " 0 0000000 1 111111111111 1", "etc/config.conf",
       "crypt_state TRUE\n"},
      {"saveauthen 1 LDAP auth.example.test 900 8443", "etc/authen.conf",
       "active TRUE\ntype 1\nhost \"auth.example.test\"\nport 8443\ntime 900\n"},
      {"addrule", "etc/kelvane.conf", "rule R5\n{\n\taction allow\n}\n"},
      {"addrulact R5 Deny", "etc/kelvane.conf", "rule R5\n{\n\taction deny\n"},
      {"addips R5 10.0.0.1 10.0.0.9", "etc/kelvane.conf", "\t\t10.0.0.1-10.0.0.9\n"},
      {"adduser R5 bob", "etc/kelvane.conf", "\tuser\n\t{\n\t\tbob\n\t}\n"},
      {"addlimit R5 2", "etc/kelvane.conf", "2"},
      {"addurlyes R5 www.games.test/*", "etc/kelvane.conf", "www.games.test/*"},
      {"savecat R5 games", "etc/kelvane.conf", "\t\t\tjuegos\n"},
      {"saveurlclas server1.test games Yes", "files/juegosyesuser.edu", "server1.test\n"},
      {"savedc 127.0.0.1 10240 DC1", "etc/dcserver.conf",
       "server \"127.0.0.1\"\nport 10240\nname \"DC1\"\n"},
      {"saveldap 127.0.0.1 389 dc=example,dc=test 3 cn=admin,dc=example,dc=test secret "
       "(objectClass=inetOrgPerson) uid seeAlso (objectClass=groupOfNames) cn member ldap1",
       "etc/ldap.conf", "server \"127.0.0.1\"\nport 389\n"},
      {"delauthencache", "", ""},
  };
  for (const Step &s : steps) {
    std::string output = run(s.line);
    EXPECT_NE(output.find(ok), std::string::npos) << s.line << "\n" << output;
    if (!s.file.empty()) {
      EXPECT_NE(d.Read(s.file).find(s.expected), std::string::npos) << s.line << "\n"
                                                                    << d.Read(s.file);
    }
  }
  // The settings the commands do not give kept their values.
  std::string config = d.Read("etc/config.conf");
  EXPECT_NE(config.find("block_page_lang \"eng\"\n"), std::string::npos) << config;
  EXPECT_NE(config.find("log_days 30\n"), std::string::npos) << config;
  EXPECT_NE(d.Read("etc/ldap.conf").find("name \"ldap1\"\n"), std::string::npos);
  EXPECT_EQ(d.Read("etc/ldap.conf").find("secret"), std::string::npos);
}
