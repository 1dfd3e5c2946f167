// kelvane_server with groups from slapd (type 1): a request is logged with its user's
// groups, the stop stores them in mapping_groups.dat, and after a restart with slapd
// stopped the cached groups still apply. The user is named by the proxy, or logs in
// through the authentication server (curl as the browser).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "auth/directory/LDAPFiles.h"
#include "auth/directory/ListLDAP.h"
#include "tests/auth/IdentityDaemon.h"
#include "tests/auth/directory/DirectoryPeer.h"
#include "tests/support/LocalPeer.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace {

std::string Request(int port, const char *path, const char *ip, const char *user) {
  return klvtest::Reqmod(port, std::string("http://ok.example.org/") + path, ip, user,
                         klvtest::kLoadedMachineMs,
                         "User-Agent: NetApp NetCache netcache_nogroups\r\n");
}

// The login URL of a redirect answer ("" when there is none).
std::string Location(const std::string &answer) {
  size_t at = answer.find("Location: ");
  if (at == std::string::npos) return "";
  return answer.substr(at + 10, answer.find("\r\n", at) - at - 10);
}

// The browser at ip asks for a page, is sent to the login page and logs in there with
// Basic credentials; true when the login page answered 200 and the next request of that
// address goes through without a redirect.
::testing::AssertionResult LogIn(int filterPort, const char *ip, const char *user,
                                 const char *password) {
  std::string answer = klvtest::Reqmod(filterPort, "http://ok.example.org/before", ip);
  std::string login = Location(answer);
  if (login.empty()) return ::testing::AssertionFailure() << "no login redirect: " << answer;
  ProgramResult r = RunProgram({"/usr/bin/curl", "-s", "-o", "/dev/null", "-m", "60", "-w",
                                "%{http_code}", "-u", std::string(user) + ":" + password, login},
                               {}, "", 90);
  if (r.output != "200") return ::testing::AssertionFailure() << "login answered " << r.output;
  answer = klvtest::Reqmod(filterPort, "http://ok.example.org/after", ip);
  if (!Location(answer).empty())
    return ::testing::AssertionFailure() << "still sent to the login: " << answer;
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(GroupCacheDaemon, CachedGroupsOutliveTheDirectoryAcrossARestart) {
  KLV_NEED_SLAPD(slapd);
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  CListLDAP list;
  CLDAP server = klvtest::TestServer(*slapd);
  server.SetGroupMembershipQuery("(member=%dn%)");
  list.AddLDAP(server);
  ASSERT_TRUE(StoreLDAP(inst.File("etc/ldap.conf").c_str(), list));
  // Identification is off, so the proxy names the user; a NetCache proxy that sends no
  // groups has the daemon look them up, here in the directory (type 1).
  inst.Write("etc/authen.conf", klvtest::AuthenConf(false, 1, inst.authPort, false, 3600));

  const char kGroups[] = "[jdoe] [sales|staff|g1|C++ devs] ";
  {
    CTestDaemon daemon;
    ASSERT_TRUE(daemon.Start(inst));
    ASSERT_TRUE(daemon.WaitForLog("KELVANE started successfully.")) << daemon.Log();
    ASSERT_TRUE(daemon.WaitForPort(inst.filterPort)) << daemon.Log();
    EXPECT_NE(Request(inst.filterPort, "1", "10.0.0.5", "Local://jdoe"), "");
    EXPECT_EQ(daemon.Stop(), 15) << daemon.Log();
  }
  std::string log = klvtest::RequestLog(inst);
  EXPECT_NE(log.find(std::string("10.0.0.5 [-] ") + kGroups), std::string::npos) << log;
  std::string cache = inst.Read("etc/mapping_groups.dat");
  const std::string head = "GROUPS+\nsales+1\nstaff+2\ng1+3\nC++ devs+4\nUSERS+\njdoe+";
  EXPECT_EQ(cache.substr(0, head.size()), head) << cache;
  EXPECT_NE(cache.find("+1+2+3+4\n"), std::string::npos) << cache;

  slapd->Stop();
  {
    CTestDaemon daemon;
    ASSERT_TRUE(daemon.Start(inst));
    ASSERT_TRUE(daemon.WaitForLog("KELVANE started successfully.")) << daemon.Log();
    ASSERT_TRUE(daemon.WaitForPort(inst.filterPort)) << daemon.Log();
    EXPECT_NE(Request(inst.filterPort, "2", "10.0.0.6", "Local://jdoe"), "");
    EXPECT_NE(Request(inst.filterPort, "3", "10.0.0.7", "Local://mroe"), "");
    EXPECT_EQ(daemon.Stop(), 15) << daemon.Log();
  }
  log = klvtest::RequestLog(inst);
  EXPECT_NE(log.find(std::string("10.0.0.6 [-] ") + kGroups), std::string::npos) << log;
  // A user the cache does not hold gets nothing while the directory is down.
  EXPECT_NE(log.find("10.0.0.7 [-] [mroe] [-] "), std::string::npos) << log;
  ASSERT_TRUE(slapd->Restart());
}

// Identification on (type 1): the users log in with their directory passwords. After a
// login jdoe's request is logged with the groups of the directory, the stop stores them,
// and after a restart with that directory stopped they still apply. The second run logs
// in through another directory that knows jdoe and mroe but holds no groups at all: jdoe
// keeps the cached groups, mroe (not in the cache) gets none.
TEST(GroupCacheDaemon, AfterALoginTheGroupsAreLoggedStoredAndOutliveTheDirectory) {
  KLV_NEED_SLAPD(slapd);
  KLV_NEED_PROGRAMS("/usr/bin/curl");
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  CLDAP groupsServer = klvtest::TestServer(*slapd);
  groupsServer.SetGroupMembershipQuery("(member=%dn%)");
  CListLDAP first;
  first.AddLDAP(groupsServer);
  ASSERT_TRUE(StoreLDAP(inst.File("etc/ldap.conf").c_str(), first));
  inst.Write("etc/authen.conf", klvtest::AuthenConf(true, 1, inst.authPort, false, 3600));

  const char kGroups[] = "[jdoe] [sales|staff|g1|C++ devs] ";
  {
    CTestDaemon daemon;
    ASSERT_TRUE(daemon.Start(inst));
    ASSERT_TRUE(daemon.WaitForLog("KELVANE started successfully.")) << daemon.Log();
    ASSERT_TRUE(daemon.WaitForPort(inst.filterPort)) << daemon.Log();
    ASSERT_TRUE(daemon.WaitForPort(inst.authPort)) << daemon.Log();
    EXPECT_TRUE(LogIn(inst.filterPort, "10.0.0.5", "jdoe", "secret")) << daemon.Log();
    EXPECT_EQ(daemon.Stop(), 15) << daemon.Log();
  }
  std::string log = klvtest::RequestLog(inst);
  EXPECT_NE(log.find(std::string("10.0.0.5 [-] ") + kGroups), std::string::npos) << log;
  std::string cache = inst.Read("etc/mapping_groups.dat");
  const std::string head = "GROUPS+\nsales+1\nstaff+2\ng1+3\nC++ devs+4\nUSERS+\njdoe+";
  EXPECT_EQ(cache.substr(0, head.size()), head) << cache;
  EXPECT_NE(cache.find("+1+2+3+4\n"), std::string::npos) << cache;

  // The directory of the groups stops; logins still work through the second server of
  // the list, which knows the users but has no group.
  slapd->Stop();
  CTempDir work;
  std::string users = work.Write(
      "users.ldif",
      "dn: dc=example,dc=test\nobjectClass: dcObject\nobjectClass: organization\no: Example\n"
      "dc: example\n\ndn: ou=people,dc=example,dc=test\nobjectClass: organizationalUnit\n"
      "ou: people\n\ndn: uid=jdoe,ou=people,dc=example,dc=test\nobjectClass: inetOrgPerson\n"
      "uid: jdoe\ncn: John Doe\nsn: Doe\nuserPassword: secret\n\n"
      "dn: uid=mroe,ou=people,dc=example,dc=test\nobjectClass: inetOrgPerson\nuid: mroe\n"
      "cn: Mary Roe\nsn: Roe\nuserPassword: secret2\n");
  CSlapd logins;
  std::string why;
  ASSERT_TRUE(logins.Start(CSlapd::FixtureDir(KLV_SOURCE_DIR), {users}, &why)) << why;
  CLDAP loginServer = klvtest::TestServer(logins, "ldap000000002");
  loginServer.SetGroupMembershipQuery("(member=%dn%)");
  CListLDAP second;
  second.AddLDAP(groupsServer);
  second.AddLDAP(loginServer);
  ASSERT_TRUE(StoreLDAP(inst.File("etc/ldap.conf").c_str(), second));
  // The authentication server binds without address reuse, so the first run's login
  // connections (in TIME_WAIT) would hold its port: the second run gets a new one.
  inst.authPort = FreeLoopbackPort();
  inst.Write("etc/authen.conf", klvtest::AuthenConf(true, 1, inst.authPort, false, 3600));
  {
    CTestDaemon daemon;
    ASSERT_TRUE(daemon.Start(inst));
    ASSERT_TRUE(daemon.WaitForLog("KELVANE started successfully.")) << daemon.Log();
    ASSERT_TRUE(daemon.WaitForPort(inst.filterPort)) << daemon.Log();
    ASSERT_TRUE(daemon.WaitForPort(inst.authPort)) << daemon.Log();
    EXPECT_TRUE(LogIn(inst.filterPort, "10.0.0.6", "jdoe", "secret")) << daemon.Log();
    EXPECT_TRUE(LogIn(inst.filterPort, "10.0.0.7", "mroe", "secret2")) << daemon.Log();
    EXPECT_EQ(daemon.Stop(), 15) << daemon.Log();
  }
  log = klvtest::RequestLog(inst);
  EXPECT_NE(log.find(std::string("10.0.0.6 [-] ") + kGroups), std::string::npos) << log;
  EXPECT_NE(log.find("10.0.0.7 [-] [mroe] [-] "), std::string::npos) << log;
  ASSERT_TRUE(slapd->Restart());
}
