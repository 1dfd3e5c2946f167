// kelvane_server with directory servers from slapd: an ldap.conf written by the store
// starts the daemon, alias look-ups turn a proxy's DN or LDAP URL into the login name
// logged for the request, and a directory that accepts and never answers delays a
// decision only by the time limit.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "auth/directory/LDAPFiles.h"
#include "auth/directory/ListLDAP.h"
#include "tests/auth/IdentityDaemon.h"
#include "tests/auth/directory/DirectoryPeer.h"

namespace {

const char kJdoeDn[] = "uid=jdoe,ou=people,dc=example,dc=test";

class DirectoryDaemon : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(inst.Ok()) << inst.Error(); }
  void WriteLdapConf(CListLDAP &list) {
    ASSERT_TRUE(StoreLDAP(inst.File("etc/ldap.conf").c_str(), list));
  }
  void StartDaemon() {
    ASSERT_TRUE(daemon.Start(inst));
    ASSERT_TRUE(daemon.WaitForLog("KELVANE started successfully.")) << daemon.Log();
    ASSERT_TRUE(daemon.WaitForPort(inst.filterPort)) << daemon.Log();
  }
  CTestInstallation inst;
  CTestDaemon daemon;
};

}  // namespace

TEST_F(DirectoryDaemon, AliasLookupsLogTheLoginNameOfADnOrUrl) {
  KLV_NEED_SLAPD(slapd);
  CListLDAP list;
  CLDAP unreachable = klvtest::TestServer(*slapd, "ldap000000001");
  unreachable.SetPort(FreeLoopbackPort());
  list.AddLDAP(unreachable);
  list.AddLDAP(klvtest::TestServer(*slapd, "ldap000000002"));
  WriteLdapConf(list);
  inst.Write("etc/authen.conf", klvtest::AuthenConf(false, 3, inst.authPort, true));
  StartDaemon();
  std::string url = "ldap://127.0.0.1:" + std::to_string(slapd->Port()) +
                    "/cn=Smith%20(IT),ou=people,dc=example,dc=test";
  EXPECT_NE(klvtest::Reqmod(inst.filterPort, "http://ok.example.org/1", "10.0.0.5", kJdoeDn), "");
  EXPECT_NE(klvtest::Reqmod(inst.filterPort, "http://ok.example.org/2", "10.0.0.6",
                            "UID=JDOE,ou=people,dc=example,dc=test"),
            "");
  EXPECT_NE(klvtest::Reqmod(inst.filterPort, "http://ok.example.org/3", "10.0.0.7", url), "");
  EXPECT_NE(klvtest::Reqmod(inst.filterPort, "http://ok.example.org/4", "10.0.0.8",
                            "uid=ghost,ou=people,dc=example,dc=test"),
            "");
  EXPECT_EQ(daemon.Stop(), 15) << daemon.Log();
  std::string log = klvtest::RequestLog(inst);
  EXPECT_NE(log.find("10.0.0.5 [-] [jdoe] "), std::string::npos) << log;
  EXPECT_NE(log.find("10.0.0.6 [-] [jdoe] "), std::string::npos) << log;
  EXPECT_NE(log.find("10.0.0.7 [-] [smith] "), std::string::npos) << log;
  EXPECT_NE(log.find("10.0.0.8 [-] [uid=ghost,ou=people,dc=example,dc=test] "), std::string::npos)
      << log;
  // The DN in other capitals shares the entry: three entries, one line each.
  std::string aliases = inst.Read("etc/mapping_alias.dat");
  EXPECT_EQ(std::count(aliases.begin(), aliases.end(), '\n'), 3) << aliases;
  EXPECT_NE(aliases.find(std::string(kJdoeDn) + "\tjdoe\t"), std::string::npos) << aliases;
}

TEST_F(DirectoryDaemon, AStalledDirectoryDelaysADecisionOnlyByTheTimeLimit) {
  // A listening socket nobody serves: connections complete and nothing ever answers.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(fd, 64), 0);
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);

  CListLDAP list;
  CLDAP stalled;
  stalled.SetServer("127.0.0.1");
  stalled.SetPort(ntohs(address.sin_port));
  stalled.SetBase("dc=example,dc=test");
  stalled.SetUserQuery("(objectClass=inetOrgPerson)");
  stalled.SetUserName("uid");
  stalled.SetName("ldap000000005");
  list.AddLDAP(stalled);
  WriteLdapConf(list);
  inst.Write("etc/authen.conf", klvtest::AuthenConf(false, 3, inst.authPort, true));
  StartDaemon();
  // The search time limit is 30 s; the answer must come well within the client's wait.
  std::string answer =
      klvtest::Reqmod(inst.filterPort, "http://ok.example.org/", "10.0.0.5", kJdoeDn, 90000);
  EXPECT_NE(answer.find("ICAP/1.0 "), std::string::npos) << answer;
  EXPECT_GE(daemon.CountInLog("CLDAP::GetUserAlias ldap000000005: Timed out"), 1) << daemon.Log();
  EXPECT_EQ(daemon.Stop(), 15) << daemon.Log();
  // No alias found: the DN itself names the request.
  EXPECT_NE(klvtest::RequestLog(inst).find(std::string("10.0.0.5 [-] [") + kJdoeDn + "] "),
            std::string::npos);
  close(fd);
}
