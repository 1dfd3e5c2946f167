// nodegrid started by kelvane_server: the cluster pages through the administration
// server, and the requests to a member that is a second daemon on another loopback
// address, each with its own installation and -bind_ip_local.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "cluster/model/Crypt.h"
#include "cluster/nodegrid/NodegridProgram.h"
#include "foundation/net/HttpClient.h"
#include "tests/support/TestDaemon.h"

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

bool WaitConnects(const std::string &ip, int port, int milliseconds = 30000) {
  for (int waited = 0; waited <= milliseconds; waited += 50) {
    if (Connects(ip, port)) return true;
    usleep(50000);
  }
  return false;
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
    if (!inst.Ok()) return false;
    std::filesystem::create_directories(inst.File("manager/nodegrid"));
    std::filesystem::copy_file(KlvProgram("nodegrid"), inst.File("manager/nodegrid/nodegrid"),
                               std::filesystem::copy_options::overwrite_existing);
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
};

class ClusterDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    std::unique_ptr<char[]> local(GetLocalIp());
    if (!local)
      GTEST_SKIP() << "this host's name resolves to no IPv4 address: nodegrid ends "
                      "without output there";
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
  std::thread report([&] { page = a.Page("/cgi-bin/nodegrid?option=11&cluster=c1&lang=eng"); });
  // Meanwhile nodegrid waits for the silent member: its command line carries no query.
  bool seen = false;
  for (int waited = 0; waited < 20000 && !seen; waited += 50) {
    std::unique_ptr<DIR, int (*)(DIR *)> proc(opendir("/proc"), closedir);
    while (dirent *entry = readdir(proc.get())) {
      std::ifstream in(std::string("/proc/") + entry->d_name + "/cmdline");
      std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (cmdline.compare(0, 9, std::string("nodegrid\0", 9)) != 0) continue;
      if (cmdline.find(a.inst.Path()) == std::string::npos) continue;
      seen = true;
      EXPECT_EQ(cmdline.find("option=11"), std::string::npos) << cmdline;
      EXPECT_EQ(cmdline.find("test-password"), std::string::npos);
    }
    if (!seen) usleep(50000);
  }
  EXPECT_TRUE(seen);
  close(silent);  // the waiting request fails now
  report.join();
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
