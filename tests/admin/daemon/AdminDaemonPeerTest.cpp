// The administration web server inside a running kelvane_server: curl and raw sockets
// against its port, its action log, its worker count (-wt), idle and slow clients, the
// cluster pages through the real nodegrid, and the browser checks of tests/admin/browser.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "admin/accounts/DefaultProfiles.h"
#include "admin/server/ServeRequest.h"
#include "tests/admin/AdminTestKit.h"
#include "tests/admin/browser/BrowserKit.h"
#include "tests/support/IcapTestClient.h"
#include "tests/support/StallingClients.h"
#include "tests/support/TestDaemon.h"
#include "tests/support/WaitUntil.h"
#include "web/http/Request.h"

using namespace klvtest;

namespace {

// The five built-in profiles with admin/test-password, and a Urls_Operator "urls".
void WriteProfiles(const CTestInstallation &inst) {
  CProfileManager m;
  ASSERT_TRUE(klv::admin::MakeDefaultProfiles(m, "admin", "test-password"));
  m.AddProfileUser("Urls_Operator", "urls");
  m.SetProfileUser("Urls_Operator", "urls", "urls", "u-pw");
  m.SetProfileUserStatus("Urls_Operator", "urls", true);
  ASSERT_TRUE(m.StoreProfiles(inst.File("etc/admin.cfg").c_str()));
}

std::string Pad(const std::string &start, size_t total) {
  std::string head = start + "X-Pad: ";
  return head + std::string(total - head.size() - 4, 'a') + "\r\n\r\n";
}

}  // namespace

TEST(AdminDaemon, AnswersAccountsAndTheActionLog) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  WriteProfiles(inst);
  CTestDaemon d;
  ASSERT_TRUE(d.Start(inst));
  ASSERT_TRUE(d.WaitForPort(inst.adminPort)) << d.Log();
  int port = inst.adminPort;
  std::string base = "http://127.0.0.1:" + std::to_string(port);

  EXPECT_EQ(Shell("curl -si '" + base + "/cgi-bin/reglas?LANG=eng'"), kAnswer401);
  std::string index = Shell("curl -si -u admin:test-password " + base + "/");
  EXPECT_EQ(index.compare(0, 15, "HTTP/1.0 200 OK"), 0) << index.substr(0, 200);
  EXPECT_NE(index.find("Content-Type: text/html\r\n"), std::string::npos);
  EXPECT_EQ(Body(index), inst.Read("manager/index.htm"));
  // curl -I asks with HEAD: the head of the GET answer, Content-Length included, no body.
  EXPECT_EQ(Shell("curl -sI -u admin:test-password " + base + "/"),
            index.substr(0, index.find("\r\n\r\n") + 4));
  EXPECT_EQ(Exchange(port, "PUT / HTTP/1.0\r\n\r\n"), kAnswer501);
  std::string css = "GET /plantillas/estilos.css HTTP/1.0\r\n";
  EXPECT_EQ(Exchange(port, Pad(css, 3071)).compare(0, 15, "HTTP/1.0 200 OK"), 0);
  EXPECT_EQ(Exchange(port, Pad(css, 3072)), kAnswer500);
  EXPECT_EQ(Shell("curl -s -u urls:u-pw '" + base + "/cgi-bin/editprofilex?LANG=eng'"),
            std::string(kAnswer403).substr(std::string(kAnswer403).find("<html>")));
  EXPECT_EQ(Shell("curl -s '" + base + "/cgi-bin/Estadisticas?id=1'"), "1");
  EXPECT_NE(Shell("curl -s '" + base + "/cgi-bin/contactenos?LANG=eng'").find("Contact"),
            std::string::npos);
  std::string menu = Shell("curl -s -u admin:test-password '" + base + "/cgi-bin/Menu?LANG=eng'");
  EXPECT_NE(menu.find("clusters3.gif"), std::string::npos) << menu.substr(0, 300);
  std::string missing =
      Shell("curl -s -u admin:test-password '" + base + "/cgi-bin/nosuchpage?LANG=eng'");
  EXPECT_NE(missing.find("nosuchpage"), std::string::npos);

  // One line per page request; password fields never.
  Shell("curl -s -u admin:test-password '" + base + "/cgi-bin/Menu?LANG=eng&passwd=x&user=bob'");
  std::string log = inst.Read("log/actions.log");
  EXPECT_NE(log.find("[admin] [127.0.0.1] ["), std::string::npos) << log;
  EXPECT_NE(log.find("] [/cgi-bin/Menu] [ LANG=eng<<user=bob<<]\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("passwd"), std::string::npos) << log;
  EXPECT_NE(log.find("[urls] [127.0.0.1]"), std::string::npos);
  EXPECT_NE(log.find("[-] [127.0.0.1]"), std::string::npos);  // contactenos
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5) << log;
  EXPECT_EQ(d.Stop(), 15);
}

TEST(AdminDaemon, OneWorkerServesOneRequestAtATime) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  // An answer far larger than the sockets hold, for a client that reads none of it.
  inst.Write("manager/big.htm", std::string(16 << 20, 'b'));
  CTestDaemon d;
  ASSERT_TRUE(d.Start(inst, {"-wt", "1"}));
  ASSERT_TRUE(d.WaitForPort(inst.adminPort)) << d.Log();
  // Polls (every 20 ms, within the bound of a loaded machine) until a request for the icon
  // gets an answer, or, with answered false, until one is refused.
  auto poll = [&](bool answered) {
    std::string got = "<none>";
    for (int i = 0; i < kLoadedMachineMs / 20; ++i) {
      got = Get(inst.adminPort, "/favicon.ico");
      if (got.empty() != answered) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return got;
  };
  ASSERT_EQ(poll(true).compare(0, 15, "HTTP/1.0 200 OK"), 0);
  std::string refusal = "(webserver " + std::to_string(inst.adminPort) +
                        ") Error finding a free thread to handle web request. not processed.";
  // A silent connection takes no worker: the icon is still served.
  int silent = IcapConnect(inst.adminPort);
  ASSERT_GE(silent, 0);
  EXPECT_EQ(Get(inst.adminPort, "/favicon.ico").compare(0, 15, "HTTP/1.0 200 OK"), 0);
  // A whole request whose answer is not read holds the only worker. One made while the
  // worker still finishes the previous answer is itself refused (closed without a byte):
  // it is made again until the worker keeps it, which shows as the start of its answer,
  // with the next request closed unanswered.
  int held = -1, before = 0;
  std::string next = "<not asked>";
  for (int attempt = 0; attempt < 100; ++attempt) {
    before = d.CountInLog(refusal);
    held = UnreadRequest(inst.adminPort,
                         "GET /big.htm HTTP/1.0\r\n" + Basic("admin", "test-password") + "\r\n");
    ASSERT_GE(held, 0);
    next = Get(inst.adminPort, "/favicon.ico");
    if (next.empty() && AnswerBegun(held, 5000)) break;
    close(held);
    held = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(held, 0) << "no request kept the worker: " << next;
  EXPECT_EQ(next, "");
  EXPECT_TRUE(d.WaitForLog(refusal)) << d.Log();
  EXPECT_GT(d.CountInLog(refusal), before);
  close(held);
  EXPECT_EQ(poll(true).compare(0, 15, "HTTP/1.0 200 OK"), 0);
  close(silent);
  EXPECT_EQ(d.Stop(), 15);
}

// The deadlines of the running daemon: 5 s for a request to arrive whole.
TEST(AdminDaemon, IdleAndSlowClientsKeepThePagesFromNobody) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  CTestDaemon d;
  ASSERT_TRUE(d.Start(inst, {"-wt", "4"}));
  ASSERT_TRUE(d.WaitForPort(inst.adminPort)) << d.Log();
  CIdleConnections idle(inst.adminPort, 50);
  ASSERT_EQ(idle.Count(), 50);
  // A byte a second, as a browser would never send.
  CSlowSender slow(inst.adminPort, "GET /favicon.ico HTTP/1.0\r\n\r\n", 1000);
  for (int i = 0; i < 3; ++i) {
    std::string answer = Exchange(inst.adminPort, "GET /favicon.ico HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.compare(0, 15, "HTTP/1.0 200 OK"), 0) << i;
  }
  EXPECT_TRUE(slow.CutShort(kLoadedMachineMs));
  EXPECT_EQ(idle.ClosedUnanswered(kLoadedMachineMs), 50);
  EXPECT_EQ(d.Stop(), 15);
}

TEST(AdminDaemon, ClusterPagesThroughNodegrid) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  // The installer put the built cluster manager where the daemon starts it.
  ASSERT_EQ(access(inst.File("manager/nodegrid/nodegrid").c_str(), X_OK), 0);
  CTestDaemon d;
  ASSERT_TRUE(d.Start(inst));
  ASSERT_TRUE(d.WaitForPort(inst.adminPort)) << d.Log();
  std::string base = "http://127.0.0.1:" + std::to_string(inst.adminPort);
  std::string page = Shell("curl -s -u admin:test-password '" + base +
                           "/cgi-bin/nodegrid?option=13&activar=1&LANG=eng'");
  EXPECT_NE(page.find("<html lang=\"eng\">"), std::string::npos) << page.substr(0, 300);
  EXPECT_EQ(inst.Read("etc/cluster.conf"), "0\r\n1\r\n");
  std::string menu = Shell("curl -s -u admin:test-password '" + base + "/cgi-bin/Menu?LANG=eng'");
  EXPECT_NE(menu.find("clusters.gif"), std::string::npos);
  EXPECT_NE(menu.find("desactivar.gif"), std::string::npos);
  EXPECT_EQ(d.Stop(), 15);
}

TEST(AdminDaemon, BrowserPages) {
  KLV_NEED_BROWSER();
  std::string scripts = BrowserScriptDir();
  CTestInstallOptions options;
  options.adminPassword = "secret";
  CTestInstallation inst(options);
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  CTestDaemon d;
  ASSERT_TRUE(d.Start(inst));
  ASSERT_TRUE(d.WaitForPort(inst.adminPort)) << d.Log();
  std::string out = std::string(KLV_BINARY_DIR) + "/artefacts/admin-browser-daemon";
  std::string log = inst.File("browser.log");
  int status =
      system(("cd " + scripts + " && timeout 240 node admin_pages.cjs --base http://127.0.0.1:" +
              std::to_string(inst.adminPort) + " --user admin --password secret --out " + out +
              " --block-lang eng > " + log + " 2>&1")
                 .c_str());
  EXPECT_EQ(status, 0) << CTempDir::Read(log);
  EXPECT_EQ(d.Stop(), 15);
}
