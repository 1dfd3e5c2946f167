// kelvane_server with groups from slapd (type 1): a request is logged with its user's
// groups, the stop stores them in mapping_groups.dat, and after a restart with slapd
// stopped the cached groups still apply.
#include <gtest/gtest.h>

#include <string>

#include "auth/directory/LDAPFiles.h"
#include "auth/directory/ListLDAP.h"
#include "tests/auth/IdentityDaemon.h"
#include "tests/auth/directory/DirectoryPeer.h"

namespace {

std::string Request(int port, const char *path, const char *ip, const char *user) {
  return klvtest::Reqmod(port, std::string("http://ok.example.org/") + path, ip, user, 10000,
                         "User-Agent: NetApp NetCache netcache_nogroups\r\n");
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
