// kelvanecli against kelvane_server: the cluster commands reach nodegrid through the
// daemon's administration server and change the installation's cluster.conf; a command
// the cluster manager refuses prints the error line. The account commands reach the
// profile pages; the settings commands the settings pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "foundation/crypto/DESCtl.h"
#include "foundation/crypto/InstallKeys.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDaemon.h"

namespace {

// A working folder whose cli.conf points kelvanecli at the daemon's administration port
// as admin/test-password. Run types one command line; what the tool prints comes back.
class CCliSession {
 public:
  explicit CCliSession(int adminPort) {
    m_work.Write("cli.conf",
                 "admin\ntest-password\n127.0.0.1\n" + std::to_string(adminPort) + "\n");
  }
  std::string Run(const std::string &line) const {
    return RunProgram({BuiltProgram("kelvanecli")}, {}, m_work.Path(), 60, line + "\n\n").output;
  }

 private:
  CTempDir m_work;
};

}  // namespace

TEST(KelvaneCliDaemon, ClusterCommandsChangeTheDaemonsClusterConf) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  // The installer put the built cluster manager where the daemon starts it.
  ASSERT_EQ(access(inst.File("manager/nodegrid/nodegrid").c_str(), X_OK), 0);
  CTestDaemon daemon;
  ASSERT_TRUE(daemon.Start(inst));
  ASSERT_TRUE(daemon.WaitForPort(inst.adminPort)) << daemon.Log();
  CCliSession cli(inst.adminPort);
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
    std::string output = cli.Run(step.line);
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
  CCliSession cli(inst.adminPort);
  // The status of a page asked for with the account, through curl.
  auto login = [&](const std::string &user, const std::string &password) {
    ProgramResult r = RunProgram(
        {"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-u",
         user + ":" + password,
         "http://127.0.0.1:" + std::to_string(inst.adminPort) + "/cgi-bin/Menu?LANG=eng"});
    return r.output;
  };
  const std::string ok = "Configuration added successfully\n\n";
  EXPECT_NE(cli.Run("addadmin ann a&b:c%d+ 1 1").find(ok), std::string::npos);
  EXPECT_EQ(login("ann", "a&b:c%d+"), "200");
  EXPECT_NE(cli.Run("saveadmin ann bea n%w/x 1 1").find(ok), std::string::npos);
  EXPECT_EQ(login("bea", "n%w/x"), "200");
  EXPECT_EQ(login("ann", "a&b:c%d+"), "401");
  EXPECT_NE(cli.Run("addadmin io p&q 1 5").find(ok), std::string::npos);
  EXPECT_EQ(login("io", "p&q"), "200");
  EXPECT_NE(cli.Run("saveadmin io io x&y:%z 1 5").find(ok), std::string::npos);
  EXPECT_EQ(login("io", "x&y:%z"), "200");
  EXPECT_NE(cli.Run("deladmin bea 1").find(ok), std::string::npos);
  EXPECT_EQ(login("bea", "n%w/x"), "401");
  EXPECT_EQ(daemon.Stop(), 15);
}

// The settings commands on the sample installation: each request is the one its page
// takes (the fields the command does not give are read from the daemon's own pages and
// kept), and a request the page refuses prints the error line and changes nothing.
TEST(KelvaneCliDaemon, SettingsCommandsOnTheSampleInstallation) {
  CTestInstallOptions options;
  options.files["etc/kelvane.conf"] = "rule r1\n{\n\taction allow\n}\n";
  CTestInstallation inst(options);
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  CTestDaemon daemon;
  ASSERT_TRUE(daemon.Start(inst));
  ASSERT_TRUE(daemon.WaitForPort(inst.adminPort)) << daemon.Log();
  CCliSession cli(inst.adminPort);
  auto page = [&](const std::string &path) {
    return RunProgram({"/usr/bin/curl", "-s", "-u", "admin:test-password",
                       "http://127.0.0.1:" + std::to_string(inst.adminPort) + path})
        .output;
  };
  const std::string ok = "Configuration added successfully\n";
  const std::string failed = "Error: Configuration couldn\xB4t be added\n";

  // The rule's action.
  EXPECT_NE(cli.Run("addrulact r1 Deny").find(ok), std::string::npos);
  EXPECT_NE(inst.Read("etc/kelvane.conf").find("rule r1\n{\n\taction deny\n"), std::string::npos)
      << inst.Read("etc/kelvane.conf");

  // Filtering off, then on again with "Active"; the block-page language and the log days
  // the command does not give stay as they were.
  std::string logs = inst.LogDir();
  EXPECT_NE(cli.Run("saveconfig Inactive local " + logs + " 0 0000000 1 111111111111 0").find(ok),
            std::string::npos);
  EXPECT_NE(inst.Read("etc/config.conf").find("active FALSE\n"), std::string::npos);
  EXPECT_NE(cli.Run("saveconfig Active local " + logs + " 0 0000000 1 111111111111 0").find(ok),
            std::string::npos);
  std::string config = inst.Read("etc/config.conf");
  EXPECT_NE(config.find("active TRUE\n"), std::string::npos) << config;
  EXPECT_NE(config.find("log_days 30\n"), std::string::npos) << config;
  EXPECT_NE(page("/cgi-bin/config?LANG=eng").find("EstadoFiltro='ON'"), std::string::npos);

  // Two file types on the rule.
  EXPECT_NE(cli.Run("savefile r1 exe zip").find(ok), std::string::npos);
  std::string rules = inst.Read("etc/kelvane.conf");
  size_t rule = rules.find("rule r1\n");
  ASSERT_NE(rule, std::string::npos);
  std::string block = rules.substr(rule, rules.find("\n}\n", rule) - rule);
  EXPECT_NE(block.find("\t\texe\n"), std::string::npos) << block;
  EXPECT_NE(block.find("\t\tzip\n"), std::string::npos) << block;

  // Identification: the alias cache, client certificates and user search, which the
  // command does not set, keep what the authentication page shows.
  ASSERT_NE(page("/cgi-bin/GuardarAutenticacion?LANG=eng&Autenticacion=0&TipoAutenticacion=4&"
                 "UserAlias=1&server=old.test&port=10238&time=300&UserAliasTimeout=4321&"
                 "ClientCerts=1&ClientCertsHashField=certHash&UserSearch=0")
                .find("alert("),
            std::string::npos);
  EXPECT_NE(cli.Run("saveauthen 1 LDAP auth.example.test 900 8443").find(ok), std::string::npos);
  std::string authen = inst.Read("etc/authen.conf");
  for (const char *kept :
       {"active TRUE\n", "type 1\n", "host \"auth.example.test\"\n", "port 8443\n", "time 900\n",
        "UserAlias TRUE\n", "UserAliasTimeout 4321\n", "EnabledClientCerts TRUE\n",
        "ClientCertsLDAPField \"certHash\"\n", "EnabledUserSearch FALSE\n"})
    EXPECT_NE(authen.find(kept), std::string::npos) << kept << "\n" << authen;

  // A value the page refuses: the error line, the file unchanged.
  EXPECT_NE(cli.Run("saveauthen 1 LDAP bad\"host 900 8443").find(failed), std::string::npos);
  EXPECT_EQ(inst.Read("etc/authen.conf"), authen);

  // Updates: the sleeps of the update loop and the proxy account stay as they were.
  ASSERT_NE(page("/cgi-bin/GuardarActualizaciones?LANG=eng&Frecuencia=1&DiaSemana=mon&DiaMes=0&"
                 "HoraInicio=0&HoraFin=24&IntervaloIntentos=3600&HayProxy=0&Proxy=&Puerto=0&"
                 "lSleepBetweenActions=77&lSleepNoActions=88&HayProxyAuth=1&ProxyUser=pu&"
                 "ProxyPass=pp")
                .find("alert("),
            std::string::npos);
  std::string before = inst.Read("etc/updates.conf");
  EXPECT_NE(cli.Run("saveact Weekly Tuesday 3 2 6 600 proxy.test 3128 1").find(ok),
            std::string::npos);
  std::string updates = inst.Read("etc/updates.conf");
  EXPECT_NE(updates, before);
  EXPECT_NE(updates.find("proxy.test"), std::string::npos) << updates;
  std::string shown = page("/cgi-bin/Actualizaciones?LANG=eng");
  EXPECT_NE(shown.find("value=\"77\""), std::string::npos);
  EXPECT_NE(shown.find("value=\"88\""), std::string::npos);
  EXPECT_NE(shown.find("iHayProxyAuth=1"), std::string::npos) << shown;
  EXPECT_NE(shown.find("value=\"pu\""), std::string::npos);

  // A directory server: made through the creation pages, then changed.
  const std::string ldap =
      " dc=example,dc=test 3 cn=admin,dc=example,dc=test secret (objectClass=inetOrgPerson) uid "
      "seeAlso (objectClass=groupOfNames) cn member ldap1";
  EXPECT_NE(cli.Run("saveldap 127.0.0.1 389" + ldap).find(ok), std::string::npos);
  EXPECT_NE(inst.Read("etc/ldap.conf").find("port 389\n"), std::string::npos);
  EXPECT_NE(cli.Run("saveldap 127.0.0.1 1389" + ldap).find(ok), std::string::npos);
  std::string directory = inst.Read("etc/ldap.conf");
  EXPECT_NE(directory.find("port 1389\n"), std::string::npos) << directory;
  EXPECT_EQ(directory.find("port 389\n"), std::string::npos) << directory;
  EXPECT_EQ(daemon.Stop(), 15);
}
