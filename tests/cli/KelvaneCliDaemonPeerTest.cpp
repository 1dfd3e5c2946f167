// kelvanecli against kelvane_server: the cluster commands reach nodegrid through the
// daemon's administration server and change the installation's cluster.conf; a command
// the cluster manager refuses prints the error line. The account commands reach the
// profile pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/crypto/DESCtl.h"
#include "foundation/crypto/InstallKeys.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDaemon.h"

TEST(KelvaneCliDaemon, ClusterCommandsChangeTheDaemonsClusterConf) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  std::filesystem::create_directories(inst.File("manager/nodegrid"));
  std::filesystem::copy_file(KlvProgram("nodegrid"), inst.File("manager/nodegrid/nodegrid"));
  CTestDaemon daemon;
  ASSERT_TRUE(daemon.Start(inst));
  ASSERT_TRUE(daemon.WaitForPort(inst.adminPort)) << daemon.Log();
  CTempDir work;
  work.Write("cli.conf",
             "admin\ntest-password\n127.0.0.1\n" + std::to_string(inst.adminPort) + "\n");
  auto run = [&](const std::string &line) {
    return RunProgram({BuiltProgram("kelvanecli")}, {}, work.Path(), 60, line + "\n\n").output;
  };
  const std::string ok = "Configuration added successfully\n\n";
  const std::string failed = "Error: Configuration couldn\xB4t be added\n\n";

  struct Step {
    const char *line;
    bool accepted;
    const char *conf;
  } steps[] = {
      {"cluster 1", true, "0\r\n1\r\n"},
      {"addcluster c1", true, "0\r\n1\r\ncluster \"c1\"\r\n{\r\n}\r\n"},
      {"addcluster c1", false, "0\r\n1\r\ncluster \"c1\"\r\n{\r\n}\r\n"},
      {"addserver b 10.0.0.2 10237 1 admin s&c c1", true,
       "0\r\n1\r\ncluster \"c1\"\r\n{\r\nserver \"b\"\r\n{\r\nip \"10.0.0.2\"\r\nport \"10237\"\r\n"
       "user \"admin\"\r\npassword \"732663\"\r\ntype \"Linux\"\r\nportstunnel \"10237\"\r\n"
       "httpflag \"1\"\r\nstate \"UNKNOWN\"\r\n}\r\n}\r\n"},
      {"addserver x 10.0.0.9 1 1 a p nocluster", false, nullptr},
      {"saveserver b2 b 10.0.0.3 8080 0 root pw c1", true,
       "0\r\n1\r\ncluster \"c1\"\r\n{\r\nserver \"b2\"\r\n{\r\nip \"10.0.0.3\"\r\nport \"8080\"\r\n"
       "user \"root\"\r\npassword \"7077\"\r\ntype \"Linux\"\r\nportstunnel \"8080\"\r\n"
       "httpflag \"0\"\r\nstate \"UNKNOWN\"\r\n}\r\n}\r\n"},
      {"savecluster c1 c2", true, nullptr},
      {"delserver b2 c2", true, "0\r\n1\r\ncluster \"c2\"\r\n{\r\n}\r\n"},
      {"delcluster c2", true, "0\r\n1\r\n"},
      {"cluster 0", true, "0\r\n0\r\n"},
  };
  for (const Step &step : steps) {
    std::string output = run(step.line);
    EXPECT_NE(output.find(step.accepted ? ok : failed), std::string::npos) << step.line << "\n"
                                                                           << output;
    if (step.conf) {
      EXPECT_EQ(inst.Read("etc/cluster.conf"), step.conf) << step.line;
    }
  }
  EXPECT_EQ(daemon.Stop(), 15);
}

// The account commands against the daemon's profile pages: a password holding '&', ':'
// and '%' logs in as typed, for the sensitive-information operators too (whose change
// page decodes the password twice, as kelvanecli escapes it).
TEST(KelvaneCliDaemon, AccountPasswordsLogInAsTyped) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  {
    CDESCtl des;
    ASSERT_TRUE(des.SetKey(KlvKeys().uricode.c_str()));
    FILE *f = fopen(inst.File("etc/admin.cfg").c_str(), "wb");
    ASSERT_TRUE(f);
    for (const char *line : {"profile \"Administrator\"", "{", "\tuser \"admin\"", "\t{",
                             "\t\tpassword \"test-password\"", "\t\tactive TRUE", "\t}", "}",
                             "profile \"Information_operator\"", "{", "}"})
      ASSERT_TRUE(des.EncryptLine(f, line));
    fclose(f);
  }
  CTestDaemon daemon;
  ASSERT_TRUE(daemon.Start(inst));
  ASSERT_TRUE(daemon.WaitForPort(inst.adminPort)) << daemon.Log();
  CTempDir work;
  work.Write("cli.conf",
             "admin\ntest-password\n127.0.0.1\n" + std::to_string(inst.adminPort) + "\n");
  auto run = [&](const std::string &line) {
    return RunProgram({BuiltProgram("kelvanecli")}, {}, work.Path(), 60, line + "\n\n").output;
  };
  // The status of a page asked for with the account, through curl.
  auto login = [&](const std::string &user, const std::string &password) {
    ProgramResult r = RunProgram(
        {"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-u",
         user + ":" + password,
         "http://127.0.0.1:" + std::to_string(inst.adminPort) + "/cgi-bin/Menu?LANG=eng"});
    return r.output;
  };
  const std::string ok = "Configuration added successfully\n\n";
  EXPECT_NE(run("addadmin ann a&b:c%d+ 1 1").find(ok), std::string::npos);
  EXPECT_EQ(login("ann", "a&b:c%d+"), "200");
  EXPECT_NE(run("saveadmin ann bea n%w/x 1 1").find(ok), std::string::npos);
  EXPECT_EQ(login("bea", "n%w/x"), "200");
  EXPECT_EQ(login("ann", "a&b:c%d+"), "401");
  EXPECT_NE(run("addadmin io p&q 1 5").find(ok), std::string::npos);
  EXPECT_EQ(login("io", "p&q"), "200");
  EXPECT_NE(run("saveadmin io io x&y:%z 1 5").find(ok), std::string::npos);
  EXPECT_EQ(login("io", "x&y:%z"), "200");
  EXPECT_NE(run("deladmin bea 1").find(ok), std::string::npos);
  EXPECT_EQ(login("bea", "n%w/x"), "401");
  EXPECT_EQ(daemon.Stop(), 15);
}
