// nodegrid started by kelvane_server: the cluster pages through the administration
// server, and the requests to a member that is a second daemon on another loopback
// address, each with its own installation and -bind_ip_local.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cluster/model/Crypt.h"
#include "cluster/nodegrid/NodegridProgram.h"
#include "foundation/net/HttpClient.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/TestDaemon.h"
#include "tests/support/WaitUntil.h"

namespace {

bool Connects(const std::string &ip, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

bool WaitConnects(const std::string &ip, int port, int milliseconds = klvtest::kLoadedMachineMs) {
  return klvtest::WaitUntil([&] { return Connects(ip, port); }, milliseconds, 50);
}

// The command line of a process from its /proc file ("" when it cannot be read). Plain
// reads: processes of other tests end all the time while the folder is scanned, and a
// read of a process that has just ended fails, which a standard stream buffer would
// throw as an exception.
std::string CommandLine(const std::string &path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(fd);
  return text;
}

std::string Hex(const std::string &text) {
  std::unique_ptr<char[]> hex(ConvertToHex(text.c_str()));
  return hex.get();
}

std::string Record(const std::string &name, const std::string &ip, int port,
                   const std::string &password = "test-password") {
  return "server \"" + name + "\"\r\n{\r\nip \"" + ip + "\"\r\nport \"" + std::to_string(port) +
         "\"\r\nuser \"admin\"\r\npassword \"" + Hex(password) +
         "\"\r\ntype \"Linux\"\r\nportstunnel \"0\"\r\nhttpflag \"1\"\r\nstate "
         "\"UNKNOWN\"\r\n}\r\n";
}

// One daemon on its own loopback address, with the built nodegrid in its installation.
struct CMemberDaemon {
  CTestInstallation inst;
  CTestDaemon daemon;
  std::string ip;

  bool Start(const std::string &address) {
    ip = address;
    // The installer put the built cluster manager where the daemon starts it.
    if (!inst.Ok() || access(inst.File("manager/nodegrid/nodegrid").c_str(), X_OK) != 0)
      return false;
    return daemon.Start(inst, {"-bind_ip_local", address}) && WaitConnects(address, inst.adminPort);
  }
  // GET of an administration page with the installation's account: the whole answer
  // (some cluster pages come without an HTTP header).
  std::string Page(const std::string &path) {
    std::string buffer(65536, '\0');
    int size = static_cast<int>(buffer.size());
    GetInetFullResponse(ip.c_str(), inst.adminPort, "admin", "test-password", nullptr, 0, nullptr,
                        nullptr, path.c_str(), size, &buffer[0]);
    buffer.resize(static_cast<size_t>(size));
    return buffer;
  }
  std::string Actions() { return inst.Read("log/actions.log"); }
  // How many requests for the page the administration server took.
  int Requests(const std::string &page) {
    std::string log = Actions(), needle = "[/cgi-bin/" + page + "]";
    int n = 0;
    for (size_t p = log.find(needle); p != std::string::npos; p = log.find(needle, p + 1)) ++n;
    return n;
  }
  // The names of the rules of etc/kelvane.conf, in file order.
  std::vector<std::string> Rules() {
    std::vector<std::string> names;
    std::istringstream in(inst.Read("etc/kelvane.conf"));
    for (std::string line; std::getline(in, line);)
      if (line.compare(0, 5, "rule ") == 0) names.push_back(line.substr(5));
    return names;
  }
};

class ClusterDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    std::unique_ptr<char[]> local(GetLocalIp());
    KLV_NEED(local ? "" : "an IPv4 address for this host's name (nodegrid ends without output)");
    m_local = local.get();
    // The member must not have this host's address, or the requests pass it by.
    m_memberIp = m_local == "127.0.0.2" ? "127.0.0.3" : "127.0.0.2";
  }
  std::string m_local, m_memberIp;
};

}  // namespace

TEST_F(ClusterDaemon, ClusterPagesThroughTheAdministrationServer) {
  CMemberDaemon a;
  ASSERT_TRUE(a.Start("127.0.0.1")) << a.inst.Error() << a.daemon.Log();
  std::string page = a.Page("/cgi-bin/nodegrid?option=3&cluster=c2&lang=eng");
  EXPECT_NE(page.find("onload=window.alert(\"Cluster_created\")"), std::string::npos) << page;
  EXPECT_NE(a.inst.Read("etc/cluster.conf").find("cluster \"c2\"\r\n{\r\n}\r\n"),
            std::string::npos);

  page = a.Page(
      "/cgi-bin/nodegrid?option=5&cluster=c2&srvName=b&srvIp=10.0.0.2&srvUser=admin&"
      "srvPass=s3cret&srvType=Linux&srvPort=10237&srvobject=%2F&metodo=GET&conexion=1&"
      "lang=eng");
  EXPECT_NE(page.find("Server_created"), std::string::npos);
  std::string conf = a.inst.Read("etc/cluster.conf");
  EXPECT_NE(conf.find("password \"" + Hex("s3cret") + "\""), std::string::npos);
  // The trace, in the configured log folder, and the action log keep no password.
  std::string trace = a.inst.Read("log/cluster.log");
  EXPECT_NE(trace.find("INICIANDO NODEGRID"), std::string::npos);
  EXPECT_EQ(trace.find("s3cret"), std::string::npos) << trace;
  EXPECT_EQ(a.Actions().find("s3cret"), std::string::npos);

  page = a.Page("/cgi-bin/nodegrid?option=7&cluster=c2&srvName=b&lang=eng");
  EXPECT_NE(page.find("Server_deleted"), std::string::npos);
  page = a.Page("/cgi-bin/nodegrid?option=13&activar=0&lang=eng");
  EXPECT_NE(page.find("'Working with clusters' is disabled."), std::string::npos);
  EXPECT_EQ(a.inst.Read("etc/cluster.conf"), "0\r\n0\r\ncluster \"c2\"\r\n{\r\n}\r\n");
  EXPECT_EQ(a.daemon.Stop(), 15);
}

TEST_F(ClusterDaemon, RequestsReachASecondDaemonAndNoPasswordShowsInTheProcessList) {
  CMemberDaemon a, b;
  ASSERT_TRUE(b.Start(m_memberIp)) << b.inst.Error() << b.daemon.Log();
  ASSERT_TRUE(a.Start("127.0.0.1")) << a.inst.Error() << a.daemon.Log();

  // A member that takes the request and never answers keeps nodegrid running.
  int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.4", &address.sin_addr);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  getsockname(silent, reinterpret_cast<sockaddr *>(&address), &length);
  int silentPort = ntohs(address.sin_port);

  a.inst.Write("etc/cluster.conf", "0\r\n1\r\ncluster \"c1\"\r\n{\r\n" +
                                       Record("b", m_memberIp, b.inst.adminPort) +
                                       Record("self", m_local, a.inst.adminPort) +
                                       Record("silent", "127.0.0.4", silentPort) + "}\r\n");

  std::string page = a.Page("/cgi-bin/nodegrid?option=8&cluster=c1&srvName=b&lang=eng");
  EXPECT_NE(page.find("<h1>Connection Accepted</h1>"), std::string::npos) << page;
  EXPECT_NE(b.Actions().find("[/cgi-bin/index]"), std::string::npos) << b.Actions();
  EXPECT_NE(b.Actions().find("[admin]"), std::string::npos);

  // The multiple request: every member but this host; the report shows the outcomes.
  std::string before = a.Actions();
  klvtest::CJoiningThread report(
      [&] { page = a.Page("/cgi-bin/nodegrid?option=11&cluster=c1&lang=eng"); });
  // Meanwhile nodegrid waits for the silent member: its command line carries no query.
  bool seen = klvtest::WaitUntil(
      [&] {
        bool found = false;
        std::unique_ptr<DIR, int (*)(DIR *)> proc(opendir("/proc"), closedir);
        while (dirent *entry = proc ? readdir(proc.get()) : nullptr) {
          std::string cmdline = CommandLine(std::string("/proc/") + entry->d_name + "/cmdline");
          if (cmdline.compare(0, 9, std::string("nodegrid\0", 9)) != 0) continue;
          if (cmdline.find(a.inst.Path()) == std::string::npos) continue;
          found = true;
          EXPECT_EQ(cmdline.find("option=11"), std::string::npos) << cmdline;
          EXPECT_EQ(cmdline.find("test-password"), std::string::npos);
        }
        return found;
      },
      klvtest::kLoadedMachineMs, 50);
  EXPECT_TRUE(seen);
  close(silent);  // the waiting request fails now
  report.Join();
  EXPECT_NE(page.find("<td>HTTP_OK</td>"), std::string::npos) << page;
  EXPECT_NE(page.find("<td>HTTP_ERROR</td>"), std::string::npos);
  // This host's own entry got no request.
  EXPECT_EQ(a.Actions().find("[/cgi-bin/index]"), std::string::npos);
  EXPECT_NE(a.inst.Read("etc/cluster.conf").find("state \"HTTP_OK\""), std::string::npos);

  // B stopped: the connection test says so.
  EXPECT_EQ(b.daemon.Stop(), 15);
  page = a.Page("/cgi-bin/nodegrid?option=8&cluster=c1&srvName=b&lang=eng");
  EXPECT_NE(page.find("<h1>Error:No Connection</h1>"), std::string::npos) << page;
  EXPECT_EQ(a.daemon.Stop(), 15);
}

// The sample installation as the installer writes it serves the cluster pages: the main
// page, and cluster work switched on in the sample's cluster.conf.
TEST_F(ClusterDaemon, FreshInstallationServesTheClusterPages) {
  CMemberDaemon a;
  ASSERT_TRUE(a.Start("127.0.0.1")) << a.inst.Error() << a.daemon.Log();
  struct stat st;
  ASSERT_EQ(stat(a.inst.File("manager/nodegrid/nodegrid").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  std::string page = a.Page("/cgi-bin/nodegrid?option=0&lang=eng");
  EXPECT_NE(page.find("<title>Working with Clusters</title>"), std::string::npos) << page;
  page = a.Page("/cgi-bin/nodegrid?option=13&activar=1&lang=eng");
  EXPECT_NE(page.find("<title>Working with Clusters</title>"), std::string::npos) << page;
  EXPECT_EQ(a.inst.Read("etc/cluster.conf"), "0\r\n1\r\n");
  EXPECT_EQ(a.daemon.Stop(), 15);
}

// A settings change on A is replayed on member B: B makes the same new rule and A marks
// B as reached; a member entry without its tunnel (A's own port on 127.0.0.1) makes A
// take the change only once; with B stopped A's answer ends with the failure line.
TEST_F(ClusterDaemon, RuleChangeOnOneDaemonIsReplayedOnTheOther) {
  CMemberDaemon a, b;
  ASSERT_TRUE(b.Start(m_memberIp)) << b.inst.Error() << b.daemon.Log();
  ASSERT_TRUE(a.Start("127.0.0.1")) << a.inst.Error() << a.daemon.Log();
  const std::string cluster = "0\r\n1\r\ncluster \"c1\"\r\n{\r\n";
  a.inst.Write("etc/cluster.conf", cluster + Record("b", m_memberIp, b.inst.adminPort) + "}\r\n");
  std::vector<std::string> before = a.Rules();
  ASSERT_EQ(before, b.Rules());

  std::string page = a.Page("/cgi-bin/NuevaRegla?LANG=eng");
  EXPECT_EQ(page.find("Unable to connect"), std::string::npos) << page;
  std::vector<std::string> rules = a.Rules();
  ASSERT_EQ(rules.size(), before.size() + 1);
  EXPECT_EQ(b.Rules(), rules);
  EXPECT_EQ(b.Requests("NuevaRegla"), 1);
  std::string conf = a.inst.Read("etc/cluster.conf");
  EXPECT_NE(conf.find("state \"HTTP_OK\""), std::string::npos) << conf;
  // B is not in a cluster itself: it relays nothing further.
  EXPECT_EQ(b.inst.Read("etc/cluster.conf"), "0\r\n0\r\n");

  // A member added without a tunnel is called at 127.0.0.1 on its own port, which is A's
  // own administration port here: A refuses to call itself.
  std::string tunnelless = Record("t", "127.0.0.5", a.inst.adminPort);
  tunnelless.replace(tunnelless.find("portstunnel \"0\""), 15,
                     "portstunnel \"" + std::to_string(a.inst.adminPort) + "\"");
  tunnelless.replace(tunnelless.find("httpflag \"1\""), 12, "httpflag \"0\"");
  a.inst.Write("etc/cluster.conf",
               cluster + Record("b", m_memberIp, b.inst.adminPort) + tunnelless + "}\r\n");
  page = a.Page("/cgi-bin/NuevaRegla?LANG=eng");
  EXPECT_EQ(a.Requests("NuevaRegla"), 2) << a.Actions();
  EXPECT_EQ(a.Rules().size(), before.size() + 2);
  EXPECT_EQ(b.Rules(), a.Rules());
  EXPECT_NE(page.find("127.0.0.5"), std::string::npos) << page;

  // B stopped: the answer ends with the failure line naming B, whose state is the error.
  a.inst.Write("etc/cluster.conf", cluster + Record("b", m_memberIp, b.inst.adminPort) + "}\r\n");
  EXPECT_EQ(b.daemon.Stop(), 15);
  page = a.Page("/cgi-bin/NuevaRegla?LANG=eng");
  const std::string failure =
      "<script>alert(\"Error, Unable to connect to the following servers: " + m_memberIp +
      "\");</script>";
  std::string tail = page.substr(0, page.find_last_not_of("\r\n") + 1);
  ASSERT_GE(tail.size(), failure.size()) << page;
  EXPECT_EQ(tail.substr(tail.size() - failure.size()), failure) << page;
  conf = a.inst.Read("etc/cluster.conf");
  EXPECT_NE(conf.find("state \"HTTP_ERROR\""), std::string::npos) << conf;
  EXPECT_EQ(a.daemon.Stop(), 15);
}
