// A member daemon reached through a TLS tunnel: daemon B on its own loopback address
// behind a server-mode stunnel with a certificate made by openssl, daemon A's tlsspawner
// starting the client end on 127.0.0.1:10247, and A's cluster manager calling B
// through it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "cluster/model/ClusterManager.h"
#include "cluster/model/Crypt.h"
#include "cluster/nodegrid/NodegridProgram.h"
#include "foundation/net/HttpClient.h"
#include "tests/cluster/tunnels/TunnelPorts.h"
#include "tests/support/LocalPeer.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestDaemon.h"

namespace {

// Returns false as soon as the installation failed to build. It copies the built nodegrid program
// into the installation's manager/nodegrid folder before the daemon starts. It succeeds only when
// the daemon started bound to ip and its administration port then accepts connections on that
// address.
bool StartDaemon(CTestInstallation &inst, CTestDaemon &daemon, const std::string &ip) {
  if (!inst.Ok()) return false;
  std::filesystem::create_directories(inst.File("manager/nodegrid"));
  std::filesystem::copy_file(KlvProgram("nodegrid"), inst.File("manager/nodegrid/nodegrid"),
                             std::filesystem::copy_options::overwrite_existing);
  return daemon.Start(inst, {"-bind_ip_local", ip}) && WaitConnects(ip, inst.adminPort, true);
}

}  // namespace

TEST(TunnelToDaemon, ClusterManagerReachesTheMemberThroughItsTunnel) {
  KLV_NEED_PROGRAMS("/usr/bin/stunnel3", "/usr/bin/stunnel4", "/usr/bin/openssl");
  // GetLocalIp returns an owned array, or null when the host's name has no IPv4 address; the test
  // is then skipped rather than failed.
  std::unique_ptr<char[]> local(GetLocalIp());
  KLV_NEED(local ? "" : "an IPv4 address for this host's name");
  std::string memberIp = std::string(local.get()) == "127.0.0.2" ? "127.0.0.5" : "127.0.0.2";
  // The constructor retries the file lock every 100 ms for up to 240 s, so Held is false only
  // after that whole wait.
  CTunnelPortsLock lock;
  ASSERT_TRUE(lock.Held()) << "the tunnel ports stayed taken by another test run";
  // The tunnels of a test before end once it has stopped them, not at once.
  ASSERT_TRUE(WaitConnects("127.0.0.1", 10247, false)) << "tunnel port 10247 is taken";

  CTestInstallation a, b;
  CTestDaemon daemonA, daemonB;
  ASSERT_TRUE(StartDaemon(b, daemonB, memberIp)) << b.Error() << daemonB.Log();
  ASSERT_TRUE(StartDaemon(a, daemonA, "127.0.0.1")) << a.Error() << daemonA.Log();

  // The member's TLS end: 127.0.0.3 -> B's administration server.
  std::string cert = a.File("member-cert.pem"), key = a.File("member-key.pem");
  ASSERT_EQ(RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                        "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=member",
                        "-addext", "subjectAltName=IP:127.0.0.3"})
                .status,
            0);
  int tlsPort = FreeLoopbackPort();
  a.Write("member.conf", "foreground = yes\npid =\ndebug = 3\n[member]\naccept = 127.0.0.3:" +
                             std::to_string(tlsPort) + "\nconnect = " + memberIp + ":" +
                             std::to_string(b.adminPort) + "\ncert = " + cert + "\nkey = " + key +
                             "\n");
  CLocalPeer server;
  ASSERT_TRUE(server.Start({"/usr/bin/stunnel4", a.File("member.conf")}, a.File("member.log")));
  ASSERT_TRUE(WaitConnects("127.0.0.3", tlsPort, true)) << a.Read("member.log");

  std::unique_ptr<char[]> hex(ConvertToHex("test-password"));
  // Server b is registered at the TLS end's address and port, with portstunnel "0" (no tunnel yet)
  // and the password in its hex form. Running tlsspawner below must rewrite portstunnel to 10247.
  a.Write("etc/cluster.conf",
          "0\r\n1\r\ncluster \"c1\"\r\n{\r\nserver \"b\"\r\n{\r\n"
          "ip \"127.0.0.3\"\r\nport \"" +
              std::to_string(tlsPort) + "\"\r\nuser \"admin\"\r\npassword \"" + hex.get() +
              "\"\r\ntype \"Linux\"\r\nportstunnel \"0\"\r\nhttpflag \"0\"\r\n"
              "state \"UNKNOWN\"\r\n}\r\n}\r\n");
  a.Write("etc/tlsspawner.conf", "stunnel \"/usr/bin/stunnel3\"\ncafile \"" + cert + "\"\n");
  std::string etc = a.Path() + "/etc/";
  // With "2" and server b, tlsspawner starts the client end and exits with status 1; the check
  // after it reads the port back from cluster.conf.
  ASSERT_EQ(RunProgram({BuiltProgram("tlsspawner"), "2", etc, "b"}, {}, a.Path()).status, 1);
  EXPECT_NE(a.Read("etc/cluster.conf").find("portstunnel \"10247\""), std::string::npos);

  // size goes in as the buffer's capacity, and the resize below relies on it coming back as the
  // answer's length.
  std::string page(65536, '\0');
  int size = static_cast<int>(page.size());
  GetInetFullResponse("127.0.0.1", a.adminPort, "admin", "test-password", nullptr, 0, nullptr,
                      nullptr, "/cgi-bin/nodegrid?option=8&cluster=c1&srvName=b&lang=eng", size,
                      &page[0]);
  page.resize(static_cast<size_t>(size));
  // A's nodegrid page reports the connection, and B's actions log must show the /cgi-bin/index
  // call that arrived through the tunnel.
  EXPECT_NE(page.find("<h1>Connection Accepted</h1>"), std::string::npos) << page;
  EXPECT_NE(b.Read("log/actions.log").find("[/cgi-bin/index]"), std::string::npos);

  // "4" stops the client end, so 10247 must come to refuse connections while the member's server
  // end keeps running.
  EXPECT_EQ(RunProgram({BuiltProgram("tlsspawner"), "4", etc, "b"}, {}, a.Path()).status, 1);
  EXPECT_TRUE(WaitConnects("127.0.0.1", 10247, false));
  EXPECT_TRUE(server.Running());
  RunProgram({BuiltProgram("tlsspawner"), "1", etc}, {}, a.Path());
  EXPECT_EQ(daemonA.Stop(), 15);
  EXPECT_EQ(daemonB.Stop(), 15);
}
