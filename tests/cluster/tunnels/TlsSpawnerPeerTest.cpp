// tlsspawner against Debian's stunnel4: the tunnels it starts (client mode, through the
// stunnel3 wrapper that takes the 3.x command line) reach a member that a server-mode
// stunnel stands in front of, with a certificate made by openssl for the test. The
// tunnel ports from 10247 are fixed: the tests of this folder hold a resource lock.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "cluster/model/ClusterManager.h"
#include "cluster/tunnels/TlsSpawner.h"
#include "foundation/net/HttpClient.h"
#include "tests/cluster/tunnels/TunnelPorts.h"
#include "tests/support/Fifo.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/LocalPeer.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RecordingHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

const char kStunnel3[] = "/usr/bin/stunnel3";
const char kStunnel4[] = "/usr/bin/stunnel4";
const char kOpenssl[] = "/usr/bin/openssl";

// A listening socket on 127.0.0.1:port that makes the port busy; -1 when it is taken.
int Occupy(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;  // the port may still hold connections of a stopped tunnel
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

long PidIn(const std::string &file) {
  std::ifstream in(file);
  long pid = 0;
  in >> pid;
  return pid;
}

// True when the process is gone or only waits to be reaped.
bool WaitGone(long pid, int milliseconds = klvtest::kLoadedMachineMs) {
  return klvtest::WaitUntil(
      [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
      },
      milliseconds, 50);
}

std::string Record(const std::string &name, const std::string &ip, int port,
                   const std::string &httpflag = "0", const std::string &portstunnel = "0") {
  return "server \"" + name + "\"\r\n{\r\nip \"" + ip + "\"\r\nport \"" + std::to_string(port) +
         "\"\r\nuser \"admin\"\r\npassword \"736563726574\"\r\ntype \"Linux\"\r\n"
         "portstunnel \"" +
         portstunnel + "\"\r\nhttpflag \"" + httpflag + "\"\r\nstate \"UNKNOWN\"\r\n}\r\n";
}

class TlsSpawner : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_lock.Held()) << "the tunnel ports stayed taken by another test run";
    KLV_NEED_PROGRAMS(kStunnel3, kStunnel4, kOpenssl);
    // The tunnels of the test before end once it has stopped them, not at once.
    for (int port = 10247; port <= 10250; ++port)
      ASSERT_TRUE(WaitConnects("127.0.0.1", port, false)) << "tunnel port " << port << " is taken";
    m_etc = m_dir.Path() + "/etc/";
    m_work = m_dir.Path() + "/work";
    m_dir.Write("work/.keep", "");
    m_cert = m_dir.File("cert.pem");
    m_key = m_dir.File("key.pem");
    ProgramResult made =
        RunProgram({kOpenssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", m_key,
                    "-out", m_cert, "-days", "2", "-subj", "/CN=kelvane-member", "-addext",
                    "subjectAltName=IP:127.0.0.3"});
    ASSERT_EQ(made.status, 0);
    Settings("2");
  }

  void TearDown() override {
    // Every tunnel of the test goes, through its pid file.
    if (!m_etc.empty()) RunProgram({BuiltProgram("tlsspawner"), "1", m_etc}, {}, m_work);
    for (int fd : m_busy) close(fd);
  }

  void Settings(const std::string &attempts) {
    m_dir.Write("etc/tlsspawner.conf", "stunnel \"" + std::string(kStunnel3) + "\"\ncafile \"" +
                                           m_cert + "\"\nport_attempts \"" + attempts + "\"\n");
  }
  void Conf(const std::string &servers) {
    m_dir.Write("etc/cluster.conf", "0\r\n1\r\ncluster \"c1\"\r\n{\r\n" + servers + "}\r\n");
  }
  std::string Conf() { return CTempDir::Read(m_etc + "cluster.conf"); }
  std::string TunnelPort(const std::string &server) {
    CClusterManager manager;
    if (!manager.LoadClusters((m_etc + "cluster.conf").c_str())) return "<unreadable>";
    for (CCluster *cluster : manager)
      if (CServer *s = cluster->findServerByName(server)) return s->portstunnel;
    return "<none>";
  }
  int Spawn(const std::vector<std::string> &arguments) {
    std::vector<std::string> argv = {BuiltProgram("tlsspawner")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, {}, m_work).status;
  }
  std::string PidFile(const std::string &ip, int port) {
    return m_etc + "stunnel." + ip + "." + std::to_string(port) + ".pid";
  }

  // The member side: a recorder behind a server-mode stunnel on 127.0.0.3.
  void StartMember(CRecordingHttpServer &backend, CLocalPeer &tls, int &tlsPort) {
    ASSERT_TRUE(backend.Start("127.0.0.2"));
    tlsPort = FreeLoopbackPort();
    std::string conf = m_dir.Write(
        "member.conf", "foreground = yes\npid =\ndebug = 3\n[member]\naccept = 127.0.0.3:" +
                           std::to_string(tlsPort) +
                           "\nconnect = 127.0.0.2:" + std::to_string(backend.Port()) +
                           "\ncert = " + m_cert + "\nkey = " + m_key + "\n");
    ASSERT_TRUE(tls.Start({kStunnel4, conf}, m_dir.File("member.log")));
    ASSERT_TRUE(WaitConnects("127.0.0.3", tlsPort, true))
        << CTempDir::Read(m_dir.File("member.log"));
  }

  CTunnelPortsLock m_lock;
  CTempDir m_dir;
  std::string m_etc, m_work, m_cert, m_key;
  std::vector<int> m_busy;
};

}  // namespace

TEST_F(TlsSpawner, StartsStopsAndBoundsTunnels) {
  CRecordingHttpServer backend;
  CLocalPeer member;
  int tlsPort = 0;
  StartMember(backend, member, tlsPort);
  Conf(Record("b", "127.0.0.3", tlsPort) + Record("c", "127.0.0.4", tlsPort) +
       Record("d", "127.0.0.5", tlsPort) + Record("h", "127.0.0.6", tlsPort, "1"));

  // Start b: the first tunnel port, a pid file naming a running stunnel, and a request
  // through 127.0.0.1:10247 reaches the member over TLS.
  EXPECT_EQ(Spawn({"2", m_etc, "b"}), 1);
  EXPECT_EQ(TunnelPort("b"), "10247");
  long bPid = PidIn(PidFile("127.0.0.3", tlsPort));
  EXPECT_TRUE(klv::cluster::IsStunnelProcess(bPid));
  char *body = nullptr;
  EXPECT_TRUE(GetInetResponse("127.0.0.1", 10247, "admin", "secret", nullptr, 0, nullptr, nullptr,
                              "/cgi-bin/index?LANG=eng", body));
  delete[] body;
  ASSERT_EQ(backend.Requests().size(), 1u);
  EXPECT_EQ(backend.Requests()[0].substr(0, 39), "GET /cgi-bin/index?LANG=eng HTTP/1.0\r\nH");

  // nodegrid relays to b through the tunnel.
  m_dir.Write("logs/.keep", "");
  ProgramResult relay = RunProgram({BuiltProgram("nodegrid"), "LANG=eng", m_dir.Path(),
                                    "NuevaRegla", m_dir.Path() + "/logs/", "(null)", "0", "10237"});
  EXPECT_EQ(relay.status, 1);
  ASSERT_TRUE(backend.WaitForRequests(2));
  EXPECT_EQ(backend.Requests()[1].substr(0, 33), "GET /cgi-bin/NuevaRegla?LANG=eng ");
  EXPECT_NE(Conf().find("server \"b\"\r\n{\r\nip \"127.0.0.3\""), std::string::npos);

  // With 10247 busy (b's tunnel), c gets 10248.
  EXPECT_EQ(Spawn({"2", m_etc, "c"}), 1);
  EXPECT_EQ(TunnelPort("c"), "10248");
  long cPid = PidIn(PidFile("127.0.0.4", tlsPort));
  EXPECT_TRUE(klv::cluster::IsStunnelProcess(cPid));

  // Stopping b stops exactly b's stunnel: c's and the member's keep running.
  EXPECT_EQ(Spawn({"4", m_etc, "b"}), 1);
  EXPECT_TRUE(WaitGone(bPid));
  EXPECT_TRUE(WaitConnects("127.0.0.1", 10247, false));
  EXPECT_NE(access(PidFile("127.0.0.3", tlsPort).c_str(), F_OK), 0);
  EXPECT_TRUE(klv::cluster::IsStunnelProcess(cPid));
  EXPECT_TRUE(Connects("127.0.0.1", 10248));
  EXPECT_TRUE(member.Running());
  EXPECT_TRUE(Connects("127.0.0.3", tlsPort));

  // A flag outside 0 to 4: status 0 and cluster.conf untouched.
  const std::string before = Conf();
  EXPECT_EQ(Spawn({"5", m_etc, "b"}), 0);
  EXPECT_EQ(Conf(), before);

  // The port search stops at its bound: two attempts, both ports busy.
  int busy = Occupy(10247);
  ASSERT_GE(busy, 0);
  m_busy.push_back(busy);
  EXPECT_EQ(Spawn({"2", m_etc, "d"}), 1);
  EXPECT_EQ(TunnelPort("d"), "0");
  EXPECT_NE(access(PidFile("127.0.0.5", tlsPort).c_str(), F_OK), 0);
  EXPECT_FALSE(Connects("127.0.0.1", 10249));

  // A member reached directly gets no tunnel; an unknown one neither.
  EXPECT_EQ(Spawn({"2", m_etc, "h"}), 1);
  EXPECT_EQ(TunnelPort("h"), "0");
  EXPECT_EQ(Spawn({"4", m_etc, "nobody"}), 1);

  // Stop all: through the pid files.
  EXPECT_EQ(Spawn({"1", m_etc}), 1);
  EXPECT_TRUE(WaitGone(cPid));
  EXPECT_NE(access(PidFile("127.0.0.4", tlsPort).c_str(), F_OK), 0);
  EXPECT_TRUE(member.Running());
}

TEST_F(TlsSpawner, RestartAllGivesEveryTunnelledMemberAPortInListOrder) {
  Conf(Record("a", "127.0.0.3", 1001) + Record("h", "127.0.0.3", 1002, "1") +
       Record("b", "127.0.0.3", 1003));
  m_dir.Write("etc/cluster.conf",
              Conf() + "cluster \"c2\"\r\n{\r\n" + Record("c", "127.0.0.3", 1004) + "}\r\n");
  EXPECT_EQ(Spawn({"0", m_etc}), 1);
  EXPECT_EQ(TunnelPort("a"), "10247");
  EXPECT_EQ(TunnelPort("b"), "10248");
  EXPECT_EQ(TunnelPort("c"), "10249");
  EXPECT_EQ(TunnelPort("h"), "0");
  long pids[] = {PidIn(PidFile("127.0.0.3", 1001)), PidIn(PidFile("127.0.0.3", 1003)),
                 PidIn(PidFile("127.0.0.3", 1004))};
  for (long pid : pids) EXPECT_TRUE(klv::cluster::IsStunnelProcess(pid));
  EXPECT_EQ(Spawn({"1", m_etc}), 1);
  for (long pid : pids) EXPECT_TRUE(WaitGone(pid));
  // The ports stay recorded until the next start.
  EXPECT_EQ(TunnelPort("c"), "10249");
}

TEST_F(TlsSpawner, ChangesStoredWhileATunnelStartsSurvive) {
  // tlsspawner reads its settings once it has loaded cluster.conf and before it starts a
  // tunnel: a FIFO in their place holds the run there until the test writes them.
  Conf(Record("b", "127.0.0.3", 1001) + Record("old", "127.0.0.4", 1002));
  const std::string settingsPath = m_etc + "tlsspawner.conf";
  const std::string settings = CTempDir::Read(settingsPath);
  ASSERT_EQ(unlink(settingsPath.c_str()), 0);
  ASSERT_EQ(mkfifo(settingsPath.c_str(), 0600), 0);
  int status = -1;
  klvtest::CJoiningThread spawn([&] { status = Spawn({"2", m_etc, "b"}); });
  bool held = false;
  int fifo = klvtest::OpenFifoForWriting(settingsPath, held);
  if (held) {
    // Meanwhile a run stores under the file's lock, as nodegrid does: it deletes "old",
    // adds "new" and switches the cluster flag off.
    int lock = open((m_etc + "cluster.conf.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_TRUE(lock >= 0 &&
                klvtest::WaitUntil([&] { return flock(lock, LOCK_EX | LOCK_NB) == 0; }))
        << "the lock is held while tlsspawner reads its settings";
    m_dir.Write("etc/cluster.conf", "0\r\n0\r\ncluster \"c1\"\r\n{\r\n" +
                                        Record("b", "127.0.0.3", 1001) +
                                        Record("new", "127.0.0.5", 1003) + "}\r\n");
    if (lock >= 0) close(lock);
  }
  // Unheld, the settings still let a late reader go on.
  EXPECT_EQ(write(fifo, settings.data(), settings.size()), static_cast<ssize_t>(settings.size()));
  if (fifo >= 0) close(fifo);
  spawn.Join();
  unlink(settingsPath.c_str());
  Settings("2");
  ASSERT_TRUE(held) << "tlsspawner did not read its settings";
  EXPECT_EQ(status, 1);
  EXPECT_EQ(Conf(), "0\r\n0\r\ncluster \"c1\"\r\n{\r\n" +
                        Record("b", "127.0.0.3", 1001, "0", "10247") +
                        Record("new", "127.0.0.5", 1003) + "}\r\n");
  EXPECT_TRUE(klv::cluster::IsStunnelProcess(PidIn(PidFile("127.0.0.3", 1001))));
}

TEST(TlsSpawnerProgram, ArgumentsAndUnreadableFiles) {
  CTempDir dir;
  EXPECT_EQ(RunProgram({BuiltProgram("tlsspawner")}).status, 0);
  EXPECT_EQ(RunProgram({BuiltProgram("tlsspawner"), "1"}).status, 0);
  EXPECT_EQ(RunProgram({BuiltProgram("tlsspawner"), "1", dir.Path()}).status, 0);  // no file
  // The folder may come without its '/'; a stale pid file naming no stunnel only goes.
  dir.Write("cluster.conf", "0\r\n0\r\n");
  std::string stale = dir.Write("stunnel.10.0.0.1.10237.pid", std::to_string(getpid()) + "\n");
  EXPECT_EQ(RunProgram({BuiltProgram("tlsspawner"), "1", dir.Path()}).status, 1);
  EXPECT_NE(access(stale.c_str(), F_OK), 0);
  EXPECT_EQ(CTempDir::Read(dir.File("cluster.conf")), "0\r\n0\r\n");
  EXPECT_FALSE(klv::cluster::IsStunnelProcess(getpid()));
  EXPECT_FALSE(klv::cluster::IsStunnelProcess(1));
}
