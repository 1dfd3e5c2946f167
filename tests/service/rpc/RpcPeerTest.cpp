// kelvane_server in RPC mode against the real port mapper (Debian's rpcbind, started by
// the test when none runs) and rpcinfo, with a client built from the same interface
// file: registration on UDP and TCP, the procedures, the stop that removes the
// registration, the failure without a port mapper, the bind address, calls that are cut
// short over either transport, calls in many fragments up to the largest question and
// past it, the stop under calls (every answer sent is in the request log) and the
// download of procedure 3 from a local origin.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/rpc/KelvaneRpc.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/LocalPeer.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/Rpcbind.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDaemon.h"

namespace {

const char kStarted[] = "KELVANE started successfully.";
const unsigned long kProgram = 0x20000300;
const char kDeniedUrl[] = "http://adult.example.com/index.html";
const char kAllowedUrl[] = "http://www.school.example/lessons.html";

// Every test holds the machine's port mapper for its whole run.
#define NEED_RPCBIND(rpcbind)                              \
  do {                                                     \
    KLV_NEED(CRpcbind::Missing());                         \
    ASSERT_TRUE((rpcbind).Claimed()) << (rpcbind).Error(); \
  } while (0)

// The RPC library takes every XDR routine as one pointer type.
template <typename F>
xdrproc_t Xdr(F routine) {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(routine));
}

// A client of the daemon's program over one transport ("udp" or "tcp"), built on the XDR
// routines rpcgen wrote from the interface file (not on its stubs, which keep every
// answer in one static record that clients on several threads would share). It asks the port mapper
// of host for the port (version 2 of its protocol; the library's newer lookup leaks a little memory
// per client). Every call is bounded by a time-out.
class CRpcClient {
 public:
  CRpcClient(unsigned long program, const char *transport, const char *host = "127.0.0.1") {
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    inet_pton(AF_INET, host, &a.sin_addr);
    int sock = RPC_ANYSOCK;
    timeval retry = {1, 0};
    m_client = strcmp(transport, "udp") == 0
                   ? clntudp_create(&a, program, KELVANE_VERS, retry, &sock)
                   : clnttcp_create(&a, program, KELVANE_VERS, &sock, 0, 0);
    if (!m_client) {
      m_error = clnt_spcreateerror(host);
      return;
    }
    timeval limit = {10, 0};
    clnt_control(m_client, CLSET_TIMEOUT, reinterpret_cast<char *>(&limit));
  }
  ~CRpcClient() {
    if (m_client) clnt_destroy(m_client);
  }
  CRpcClient(const CRpcClient &) = delete;
  CRpcClient &operator=(const CRpcClient &) = delete;

  bool Ok() const { return m_client != nullptr; }
  const std::string &Error() const { return m_error; }

  // Procedure 2 (or 3 with download): true with the answer's text and length.
  bool Check(const std::string &url, std::string &text, int &len, bool download = false,
             const std::string &content = "") {
    std::string u = url, ip = "198.51.100.7", user = "alumno", c = content;
    DataIn in;
    memset(&in, 0, sizeof(in));
    in.url = &u[0];
    in.ip = &ip[0];
    in.user = &user[0];
    in.content.content_val = c.empty() ? nullptr : &c[0];
    in.content.content_len = static_cast<u_int>(c.size());
    in.content_len = static_cast<int>(c.size());
    DataOut out;
    memset(&out, 0, sizeof(out));
    timeval limit = {10, 0};
    clnt_stat status = clnt_call(m_client, download ? CHECK_GET : CHECK, Xdr(xdr_DataIn),
                                 reinterpret_cast<char *>(&in), Xdr(xdr_DataOut),
                                 reinterpret_cast<char *>(&out), limit);
    if (status != RPC_SUCCESS) {
      // Not clnt_sperror: its buffer belongs to the calling thread and outlives it as a leak.
      m_error = std::string("call: ") + clnt_sperrno(status);
      return false;
    }
    text = out.text ? out.text : "";
    len = out.len;
    xdr_free(Xdr(xdr_DataOut), reinterpret_cast<char *>(&out));
    return true;
  }

  // Procedure 2 through the client stub rpcgen wrote (check_2): true with the answer.
  bool StubCheck(const std::string &url, const std::string &content, std::string &text, int &len) {
    std::string u = url, ip = "198.51.100.7", user = "alumno", c = content;
    DataIn in;
    memset(&in, 0, sizeof(in));
    in.url = &u[0];
    in.ip = &ip[0];
    in.user = &user[0];
    in.content.content_val = c.empty() ? nullptr : &c[0];
    in.content.content_len = static_cast<u_int>(c.size());
    in.content_len = static_cast<int>(c.size());
    DataOut *out = check_2(&in, m_client);
    if (!out) {
      m_error = "check_2 got no answer";
      return false;
    }
    text = out->text ? out->text : "";
    len = out->len;
    // The stub keeps its answer in a record of its own; what it decoded is ours to free.
    xdr_free(Xdr(xdr_DataOut), reinterpret_cast<char *>(out));
    return true;
  }

  // A call of procedure with no arguments and no results: the library's status.
  clnt_stat CallEmpty(unsigned long procedure) {
    timeval limit = {10, 0};
    xdrproc_t none = Xdr(xdr_void);
    return clnt_call(m_client, procedure, none, nullptr, none, nullptr, limit);
  }

 private:
  CLIENT *m_client = nullptr;
  std::string m_error;
};

// The port rpcinfo -p lists for program version 2 over proto; 0 when none.
int RegisteredPort(unsigned long program, const char *proto) {
  RpcinfoResult r = Rpcinfo({"-p", "127.0.0.1"});
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    unsigned long number = 0, version = 0;
    std::string p;
    int port = 0;
    if (words >> number >> version >> p >> port && number == program && version == 2 && p == proto)
      return port;
  }
  return 0;
}

// The daemon in RPC mode on a test installation, once it serves.
struct RpcDaemon {
  RpcDaemon() = default;
  bool Start(const std::vector<std::string> &extra) {
    std::vector<std::string> args = {"-rpc"};
    args.insert(args.end(), extra.begin(), extra.end());
    return inst.Ok() && daemon.Start(inst, args) && daemon.WaitForLog(kStarted) && daemon.Running();
  }
  // Started as RPC instance n (program kProgram + n), once its TCP port is registered.
  bool StartInstance(int n) {
    program = kProgram + static_cast<unsigned long>(n);
    if (!Start({"-rpc_instance", std::to_string(n)})) return false;
    tcpPort = RegisteredPort(program, "tcp");
    return tcpPort != 0;
  }
  CTestInstallation inst;
  CTestDaemon daemon;
  unsigned long program = kProgram;
  int tcpPort = 0;
};

// Whether a TCP connection to address:port is accepted.
bool Accepts(const char *address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &a.sin_addr);
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

// Everything in the request logs of an installation.
std::string RequestLogs(const CTestInstallation &inst) {
  std::string all;
  DIR *dir = opendir(inst.LogDir().c_str());
  if (!dir) return all;
  while (dirent *e = readdir(dir)) {
    if (strncmp(e->d_name, "request", 7) == 0)
      all += CTempDir::Read(inst.LogDir() + "/" + e->d_name);
  }
  closedir(dir);
  return all;
}

TEST(RpcService, RegistersOnUdpAndTcpServesTheProceduresAndUnregistersAtTheStop) {
  CRpcbind rpcbind;
  NEED_RPCBIND(rpcbind);
  ASSERT_TRUE(rpcbind.Start()) << rpcbind.Error();
  RpcDaemon d;
  ASSERT_TRUE(d.inst.Ok()) << d.inst.Error();
  d.inst.Remove("etc/mapping_groups.dat");
  ASSERT_TRUE(d.Start({})) << d.daemon.Log();

  EXPECT_TRUE(RpcinfoListsProgram(kProgram)) << Rpcinfo({"-p", "127.0.0.1"}).output;
  for (const char *flag : {"-u", "-t"}) {
    RpcinfoResult r = Rpcinfo({flag, "127.0.0.1", std::to_string(kProgram), "2"});
    EXPECT_EQ(r.status, 0) << flag << ": " << r.output;
    EXPECT_NE(r.output.find("program 536871680 version 2 ready and waiting"), std::string::npos)
        << flag << ": " << r.output;
  }
  EXPECT_FALSE(Accepts("127.0.0.1", d.inst.filterPort)) << "RPC mode runs no protocol server";

  for (const char *transport : {"udp", "tcp"}) {
    CRpcClient client(kProgram, transport);
    ASSERT_TRUE(client.Ok()) << transport << ": " << client.Error();
    std::string text;
    int len = -1;
    ASSERT_TRUE(client.Check(kDeniedUrl, text, len)) << client.Error();
    EXPECT_GT(len, 0) << transport;
    EXPECT_EQ(len, static_cast<int>(text.size()));
    EXPECT_EQ(text.compare(0, 15, "HTTP/1.0 200 OK"), 0) << text;
    ASSERT_TRUE(client.Check(kAllowedUrl, text, len)) << client.Error();
    EXPECT_EQ(len, 0) << transport;
    EXPECT_EQ(text, "");
    EXPECT_EQ(client.CallEmpty(1), RPC_PROCUNAVAIL) << transport;
    EXPECT_EQ(client.CallEmpty(0), RPC_SUCCESS) << transport;
  }

  EXPECT_EQ(d.daemon.Stop(SIGTERM), 15) << d.daemon.Log();
  EXPECT_EQ(d.daemon.CountInLog("Exiting KELVANE code 15 All owned threads destroyed"), 2);
  EXPECT_TRUE(RpcinfoListsProgram(kProgram, false)) << Rpcinfo({"-p", "127.0.0.1"}).output;
  // The stop of the protocol-server mode: the buffered request-log lines and the caches.
  EXPECT_NE(RequestLogs(d.inst).find("adult.example.com"), std::string::npos);
  std::string groups = d.inst.Read("etc/mapping_groups.dat");
  EXPECT_EQ(groups.compare(0, 15, "GROUPS+\nUSERS+\n"), 0) << groups;
  EXPECT_NE(groups.find("alumno+"), std::string::npos) << "the user the calls named";
}

TEST(RpcService, TheInstanceIsAddedToTheProgramNumber) {
  CRpcbind rpcbind;
  NEED_RPCBIND(rpcbind);
  ASSERT_TRUE(rpcbind.Start()) << rpcbind.Error();
  RpcDaemon d;
  ASSERT_TRUE(d.Start({"-rpc_instance", "5"})) << d.daemon.Log();
  EXPECT_TRUE(RpcinfoListsProgram(536871685)) << Rpcinfo({"-p", "127.0.0.1"}).output;
  EXPECT_TRUE(RpcinfoListsProgram(kProgram, false));
  CRpcClient client(536871685, "tcp");
  ASSERT_TRUE(client.Ok()) << client.Error();
  std::string text;
  int len = 0;
  ASSERT_TRUE(client.Check(kDeniedUrl, text, len)) << client.Error();
  EXPECT_GT(len, 0);
  EXPECT_EQ(d.daemon.Stop(SIGINT), 2);
  EXPECT_TRUE(RpcinfoListsProgram(536871685, false));
}

TEST(RpcService, WithoutAPortMapperItEndsWithStatusOneBeforeReadingAnySetting) {
  CRpcbind rpcbind;
  NEED_RPCBIND(rpcbind);
  KLV_NEED(rpcbind.StopOwn() ? "" : "no port mapper running: " + rpcbind.Error());
  // Without keys.conf and config.conf a daemon that read its settings first would end
  // with their message.
  CTestInstallOptions options;
  options.remove.push_back("etc/keys.conf");
  options.remove.push_back("etc/config.conf");
  CTestInstallation inst(options);
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  CTestDaemon d;
  ASSERT_TRUE(d.Start(inst, {"-rpc"}));
  EXPECT_EQ(d.WaitExit(), 1) << d.Log();
  EXPECT_NE(d.Log().find("unable to register (KELVANE_PROG, KELVANE_VERS, udp)."),
            std::string::npos)
      << d.Log();
  EXPECT_EQ(d.Log().find("Unable to load keys.conf"), std::string::npos) << d.Log();
  EXPECT_EQ(d.Log().find("Unable to load configuration"), std::string::npos) << d.Log();
  EXPECT_NE(d.Log().find("Exiting KELVANE code 1 All owned threads destroyed"), std::string::npos);
}

// A start-up that fails after the registration (here: no config.conf) ends through the
// same stop and leaves no entry behind.
TEST(RpcService, AStartUpThatFailsAfterRegisteringRemovesTheEntry) {
  CRpcbind rpcbind;
  NEED_RPCBIND(rpcbind);
  ASSERT_TRUE(rpcbind.Start()) << rpcbind.Error();
  CTestInstallOptions options;
  options.remove.push_back("etc/config.conf");
  CTestInstallation inst(options);
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  CTestDaemon d;
  ASSERT_TRUE(d.Start(inst, {"-rpc", "-rpc_instance", "6"}));
  EXPECT_EQ(d.WaitExit(), 1) << d.Log();
  EXPECT_EQ(d.Log().find("unable to register"), std::string::npos) << d.Log();
  EXPECT_NE(d.Log().find("Unable to load configuration, exiting program."), std::string::npos)
      << d.Log();
  EXPECT_NE(d.Log().find("Exiting KELVANE code 1 All owned threads destroyed"), std::string::npos)
      << d.Log();
  EXPECT_TRUE(RpcinfoListsProgram(kProgram + 6, false)) << Rpcinfo({"-p", "127.0.0.1"}).output;
}

// The port mapper keeps the bound address; the sockets answer there and nowhere else.
// (rpcbind answers address queries with an address of its own host's interfaces for
// the caller's network, so the test names the address itself and asks for the port.)
TEST(RpcService, ItsSocketsListenOnTheBindAddressOnly) {
  CRpcbind rpcbind;
  NEED_RPCBIND(rpcbind);
  ASSERT_TRUE(rpcbind.Start()) << rpcbind.Error();
  RpcDaemon d;
  ASSERT_TRUE(d.Start({"-bind_ip_local", "127.0.0.2", "-rpc_instance", "2"})) << d.daemon.Log();
  const std::string program = std::to_string(kProgram + 2);
  RpcinfoResult dump = Rpcinfo({"127.0.0.1"});
  for (const char *proto : {"udp", "tcp"}) {
    int port = RegisteredPort(kProgram + 2, proto);
    ASSERT_NE(port, 0) << proto << ": " << Rpcinfo({"-p", "127.0.0.1"}).output;
    std::string tail = "." + std::to_string(port / 256) + "." + std::to_string(port % 256);
    EXPECT_NE(dump.output.find("127.0.0.2" + tail), std::string::npos) << dump.output;
    RpcinfoResult there = Rpcinfo({"-a", "127.0.0.2" + tail, "-T", proto, program, "2"});
    EXPECT_EQ(there.status, 0) << proto << ": " << there.output;
    EXPECT_NE(there.output.find("ready and waiting"), std::string::npos) << there.output;
    RpcinfoResult elsewhere = Rpcinfo({"-a", "127.0.0.1" + tail, "-T", proto, program, "2"});
    EXPECT_NE(elsewhere.status, 0) << proto << ": " << elsewhere.output;
  }
  EXPECT_EQ(d.daemon.Stop(), 15);
  EXPECT_TRUE(RpcinfoListsProgram(kProgram + 2, false));
}

std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++) s[i] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}

// The header of a call of procedure 2 of program without credentials.
std::string CallHeader(unsigned long program) {
  return U32(7) + U32(0) + U32(2) + U32(static_cast<uint32_t>(program)) + U32(2) + U32(2) + U32(0) +
         U32(0) + U32(0) + U32(0);
}

// A TCP connection to the daemon's RPC port whose reads give up after 10 s.
int ConnectTcp(int port) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return -1;
  timeval limit = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  return fd;
}

// Every TCP record is capped and read without blocking the loop: a record announcing
// more than the largest question, or bytes that are no call, close their connection; a
// client that stops halfway through its record holds up no one else.
TEST(RpcService, ARecordPastItsCapOrGarbageClosesOnlyThatConnection) {
  CRpcbind rpcbind;
  NEED_RPCBIND(rpcbind);
  ASSERT_TRUE(rpcbind.Start()) << rpcbind.Error();
  RpcDaemon d;
  ASSERT_TRUE(d.StartInstance(3)) << d.daemon.Log();
  const unsigned long program = d.program;
  const int tcpPort = d.tcpPort;

  // A half-sent record stays open meanwhile.
  int stalled = ConnectTcp(tcpPort);
  ASSERT_GE(stalled, 0);
  std::string half = U32(0x80000000u | 200) + CallHeader(program) + U32(100) + "http://";
  ASSERT_EQ(send(stalled, half.data(), half.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(half.size()));

  std::string big = CallHeader(program) + U32(9) + "http://a/" + std::string(3, '\0') + U32(0) +
                    U32(0) + U32(1048576) + std::string(4096, 'c');
  const std::string records[] = {
      U32(0x80000000u | (2u << 20)) + big,  // announces 2 MiB
      U32(0x80000008u) + "garbage!",        // no call at all
  };
  for (const std::string &record : records) {
    int fd = ConnectTcp(tcpPort);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, record.data(), record.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(record.size()));
    char buffer[64];
    ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET))
        << "the daemon closes the connection: " << got << " " << strerror(errno);
    close(fd);
  }
  for (const char *transport : {"tcp", "udp"}) {
    CRpcClient client(program, transport);
    ASSERT_TRUE(client.Ok()) << client.Error();
    std::string text;
    int len = 0;
    ASSERT_TRUE(client.Check(kDeniedUrl, text, len)) << transport << ": " << client.Error();
    EXPECT_GT(len, 0);
  }
  close(stalled);
  // The third stop signal ends RPC mode the same way.
  EXPECT_EQ(d.daemon.Stop(SIGABRT), SIGABRT) << d.daemon.Log();
  EXPECT_TRUE(RpcinfoListsProgram(program, false)) << Rpcinfo({"-p", "127.0.0.1"}).output;
}

// A string as XDR writes it: its length, its bytes, zeros up to a multiple of four.
std::string XdrString(const std::string &text) {
  return U32(static_cast<uint32_t>(text.size())) + text +
         std::string((4 - text.size() % 4) % 4, '\0');
}

// A raw call over udp or tcp: the accept status of its reply (SUCCESS 0, GARBAGE_ARGS 4),
// or -1 when no reply arrives within seconds.
int RawCall(const char *transport, int port, const std::string &call, int seconds = 10) {
  bool udp = strcmp(transport, "udp") == 0;
  int fd = udp ? socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0) : ConnectTcp(port);
  if (fd < 0) return -1;
  sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit = {seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  std::string bytes = udp ? call : U32(0x80000000u | static_cast<uint32_t>(call.size())) + call;
  ssize_t sent = sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                        reinterpret_cast<sockaddr *>(&a), udp ? sizeof(a) : 0);
  // The reply's header: xid, REPLY, MSG_ACCEPTED, the verifier (flavour, empty), status;
  // over tcp behind its record mark.
  size_t head = udp ? 24 : 28;
  std::string reply;
  char buffer[2048];
  while (sent == static_cast<ssize_t>(bytes.size()) && reply.size() < head) {
    ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    if (got <= 0) break;
    reply.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  if (reply.size() < head) return -1;
  int status = 0;
  for (size_t i = head - 4; i < head; i++)
    status = (status << 8) | static_cast<unsigned char>(reply[i]);
  return status;
}

// Every question decodes only its own bytes: a call of procedure 2 with no arguments or
// with arguments cut short gets GARBAGE_ARGS over udp as over tcp, and a call whose header
// is cut short gets no answer, whatever question came before it; the request log holds
// the earlier caller's line once per question asked.
TEST(RpcService, ACallWithoutItsWholeArgumentsGetsGarbageArgsOverUdpAndTcp) {
  CRpcbind rpcbind;
  NEED_RPCBIND(rpcbind);
  ASSERT_TRUE(rpcbind.Start()) << rpcbind.Error();
  RpcDaemon d;
  ASSERT_TRUE(d.Start({"-rpc_instance", "7"})) << d.daemon.Log();
  const unsigned long program = kProgram + 7;
  const std::string url = "http://www.school.example/asked-by-a.html";
  const std::string header = CallHeader(program);
  const int kNoReply = -1;
  struct Case {
    const char *what;
    std::string call;
    int status;
  } cases[] = {
      {"no arguments", header, GARBAGE_ARGS},
      {"the URL's length and its first bytes",
       header + U32(static_cast<uint32_t>(url.size())) + "http://w", GARBAGE_ARGS},
      {"the URL alone", header + XdrString(url), GARBAGE_ARGS},
      {"all but the content length",
       header + XdrString(url) + XdrString("198.51.100.7") + XdrString("alumno") + U32(0),
       GARBAGE_ARGS},
      {"a header without its credentials", header.substr(0, 24), kNoReply},
  };
  int asked = 0;
  for (const char *transport : {"udp", "tcp"}) {
    int port = RegisteredPort(program, transport);
    ASSERT_NE(port, 0) << transport;
    CRpcClient a(program, transport);
    ASSERT_TRUE(a.Ok()) << a.Error();
    for (const Case &c : cases) {
      std::string text;
      int len = -1;
      ASSERT_TRUE(a.Check(url, text, len)) << a.Error();
      EXPECT_EQ(len, 0) << "allowed";
      ++asked;
      EXPECT_EQ(RawCall(transport, port, c.call, c.status == kNoReply ? 2 : 10), c.status)
          << transport << ", " << c.what;
    }
    // The whole question, sent the same way, is decided.
    std::string whole =
        header + XdrString(url) + XdrString("198.51.100.7") + XdrString("alumno") + U32(0) + U32(0);
    EXPECT_EQ(RawCall(transport, port, whole), SUCCESS) << transport;
    ++asked;
  }
  EXPECT_EQ(d.daemon.Stop(), 15);
  std::string logs = RequestLogs(d.inst);
  int lines = 0;
  for (size_t at = logs.find("[" + url + "]"); at != std::string::npos;
       at = logs.find("[" + url + "]", at + 1))
    ++lines;
  EXPECT_EQ(lines, asked) << logs;
  EXPECT_TRUE(RpcinfoListsProgram(program, false));
}

// The daemon's answers and its request log agree around a stop signal in RPC mode too:
// callers over udp and tcp ask for URLs of their own (allowed and denied) as fast as they
// are answered, SIGTERM arrives meanwhile, and every URL answered is in the request log.
TEST(RpcService, EveryAnswerSentAroundAStopSignalIsInTheRequestLog) {
  CRpcbind rpcbind;
  NEED_RPCBIND(rpcbind);
  ASSERT_TRUE(rpcbind.Start()) << rpcbind.Error();
  RpcDaemon d;
  ASSERT_TRUE(d.Start({"-rpc_instance", "8"})) << d.daemon.Log();
  const unsigned long program = kProgram + 8;
  constexpr int kCallers = 4;
  constexpr int kMaxCalls = 100000;
  std::atomic<int> answered{0};
  std::vector<std::vector<std::string>> urls(kCallers);
  std::vector<klvtest::CJoiningThread> callers;
  for (int c = 0; c < kCallers; c++) {
    callers.emplace_back([&, c] {
      CRpcClient client(program, c % 2 == 0 ? "udp" : "tcp");
      if (!client.Ok()) return;
      for (int i = 0; i < kMaxCalls; i++) {
        std::string url =
            (i % 3 == 2 ? "http://adult.example.com/" : "http://www.school.example/") +
            std::to_string(c) + "/" + std::to_string(i) + ".html";
        std::string text;
        int len = 0;
        if (!client.Check(url, text, len)) break;
        urls[c].push_back(url);
        ++answered;
      }
    });
  }
  for (int i = 0; i < 600 && answered.load() < 1000; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int before = answered.load();
  EXPECT_EQ(d.daemon.Stop(SIGTERM), 15) << d.daemon.Log();
  for (klvtest::CJoiningThread &t : callers) t.Join();
  EXPECT_GE(before, 1000) << "the calls were under way";

  std::set<std::string> logged;
  std::string logs = RequestLogs(d.inst);
  for (size_t at = logs.find("[http://"); at != std::string::npos;
       at = logs.find("[http://", at + 1)) {
    size_t end = logs.find(']', at);
    if (end == std::string::npos) break;
    logged.insert(logs.substr(at + 1, end - at - 1));
  }
  int missing = 0, total = 0;
  std::string examples;
  for (const std::vector<std::string> &list : urls) {
    for (const std::string &url : list) {
      ++total;
      if (!logged.count(url) && ++missing <= 5) examples += url + "\n";
    }
  }
  EXPECT_EQ(missing, 0) << "of " << total << " answers (" << total - before
                        << " after the signal), for example:\n"
                        << examples;
  EXPECT_TRUE(RpcinfoListsProgram(program, false));
}

// The question of procedure 2 as it follows the record mark: the call's header and the
// arguments.
std::string Question(unsigned long program, const std::string &url, const std::string &content,
                     const std::string &user = "alumno") {
  return CallHeader(program) + XdrString(url) + XdrString("198.51.100.7") + XdrString(user) +
         XdrString(content) + U32(static_cast<uint32_t>(content.size()));
}

// body as a TCP record in fragments of size bytes (the last one shorter).
std::string InFragments(const std::string &body, size_t size) {
  std::string record;
  for (size_t at = 0; at < body.size(); at += size) {
    size_t n = std::min(size, body.size() - at);
    uint32_t last = at + n == body.size() ? 0x80000000u : 0;
    record += U32(last | static_cast<uint32_t>(n)) + body.substr(at, n);
  }
  return record;
}

// Writes all of bytes, each write bounded by a time-out; false when the peer went away.
bool SendAll(int fd, const std::string &bytes) {
  timeval limit = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  for (size_t at = 0; at < bytes.size();) {
    ssize_t sent = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    at += static_cast<size_t>(sent);
  }
  return true;
}

// Reads count bytes onto out; false at the end of the stream, an error or the time-out.
bool ReadExactly(int fd, size_t count, std::string &out) {
  char buffer[65536];
  while (count > 0) {
    ssize_t got = recv(fd, buffer, std::min(count, sizeof(buffer)), 0);
    if (got <= 0) return false;
    out.append(buffer, static_cast<size_t>(got));
    count -= static_cast<size_t>(got);
  }
  return true;
}

uint32_t U32At(const std::string &bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = at; i < at + 4 && i < bytes.size(); i++)
    v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return v;
}

// One reply read from a TCP connection: its accept status (-1 when none came) and, for
// SUCCESS, the answer's text and length.
struct RawReply {
  int status = -1;
  std::string text;
  int len = -1;
};

RawReply ReadReply(int fd) {
  RawReply reply;
  std::string body;
  for (int fragments = 0; fragments < 64; fragments++) {
    std::string mark;
    if (!ReadExactly(fd, 4, mark)) return reply;
    uint32_t m = U32At(mark, 0);
    if (!ReadExactly(fd, m & 0x7fffffffu, body)) return reply;
    if (m & 0x80000000u) break;
  }
  // xid, REPLY, MSG_ACCEPTED, the verifier (flavour, length, body), the accept status.
  size_t at = 20 + (U32At(body, 16) + 3) / 4 * 4;
  if (body.size() < at + 4) return reply;
  reply.status = static_cast<int>(U32At(body, at));
  if (reply.status != SUCCESS) return reply;
  size_t textLen = U32At(body, at + 4);
  if (body.size() < at + 8 + (textLen + 3) / 4 * 4 + 4) return reply;
  reply.text = body.substr(at + 8, textLen);
  reply.len = static_cast<int>(U32At(body, at + 8 + (textLen + 3) / 4 * 4));
  return reply;
}

// Whether the daemon closed fd without a reply.
bool ClosedWithoutReply(int fd) {
  char buffer[64];
  ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
  return got == 0 || (got < 0 && errno == ECONNRESET);
}

// A call is one record of any number of fragments: the record is assembled from all of
// them, up to the largest question (a 16 KiB URL, a 4 KiB user and 1 MiB of content), and
// answered with the sample's verdict: calls written by hand in fragments from 7 bytes to
// 64 KiB, two calls written together, and calls of the stub rpcgen wrote, whose library
// writes a record in fragments of 64 KiB.
TEST(RpcService, ACallInManyFragmentsIsAnsweredUpToTheLargestQuestion) {
  CRpcbind rpcbind;
  NEED_RPCBIND(rpcbind);
  ASSERT_TRUE(rpcbind.Start()) << rpcbind.Error();
  RpcDaemon d;
  ASSERT_TRUE(d.StartInstance(9)) << d.daemon.Log();
  const unsigned long program = d.program;
  const int port = d.tcpPort;

  const std::string lessons(1 << 20, 'l');
  const std::string longUrl = kAllowedUrl + std::string("?") + std::string(16384 - 39, 'q');
  ASSERT_EQ(longUrl.size(), 16384u);
  struct Case {
    const char *what;
    std::string url;
    size_t content;
    size_t fragment;
    std::string user;
    bool denied;
  } cases[] = {
      {"3,000 bytes in 1 KB fragments", kDeniedUrl, 3000, 1000, "alumno", true},
      {"3,000 bytes in 1 KB fragments", kAllowedUrl, 3000, 1000, "alumno", false},
      {"3,000 bytes in fragments of 7 bytes", kDeniedUrl, 3000, 7, "alumno", true},
      {"3,000 bytes in one fragment", kDeniedUrl, 3000, 1 << 21, "alumno", true},
      {"1 MiB in 1 KiB fragments", kDeniedUrl, 1 << 20, 1024, "alumno", true},
      {"the largest question in 64 KiB fragments", longUrl, 1 << 20, 65536, std::string(4096, 'u'),
       false},
  };
  for (const Case &c : cases) {
    int fd = ConnectTcp(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(
        fd,
        InFragments(Question(program, c.url, lessons.substr(0, c.content), c.user), c.fragment)))
        << c.what;
    RawReply reply = ReadReply(fd);
    close(fd);
    EXPECT_EQ(reply.status, SUCCESS) << c.what << ", " << c.url.substr(0, 40);
    EXPECT_EQ(reply.len > 0, c.denied) << c.what << ": " << reply.text;
    EXPECT_EQ(reply.len, static_cast<int>(reply.text.size())) << c.what;
  }

  // Two calls written at once are two answers, in order.
  int fd = ConnectTcp(port);
  ASSERT_GE(fd, 0);
  std::string both = InFragments(Question(program, kDeniedUrl, lessons.substr(0, 3000)), 1000) +
                     InFragments(Question(program, kAllowedUrl, lessons.substr(0, 3000)), 1000);
  ASSERT_TRUE(SendAll(fd, both));
  RawReply first = ReadReply(fd), second = ReadReply(fd);
  close(fd);
  EXPECT_EQ(first.status, SUCCESS);
  EXPECT_GT(first.len, 0) << "denied";
  EXPECT_EQ(second.status, SUCCESS);
  EXPECT_EQ(second.len, 0) << "allowed";

  CRpcClient client(program, "tcp");
  ASSERT_TRUE(client.Ok()) << client.Error();
  for (size_t content : {size_t(200000), size_t(1) << 20}) {
    for (bool denied : {true, false}) {
      std::string text;
      int len = -1;
      ASSERT_TRUE(client.StubCheck(denied ? kDeniedUrl : kAllowedUrl, lessons.substr(0, content),
                                   text, len))
          << content << ": " << client.Error();
      EXPECT_EQ(len > 0, denied) << content << ": " << text;
    }
  }
  EXPECT_EQ(d.daemon.Stop(), 15);
  EXPECT_TRUE(RpcinfoListsProgram(program, false));
}

// Past the largest question: a record that fits the cap but whose arguments pass their
// bounds gets GARBAGE_ARGS, a record whose fragments add up past the cap closes its
// connection; either way the next client is answered.
TEST(RpcService, AQuestionPastItsBoundsGetsGarbageArgsOrACloseAndTheNextIsAnswered) {
  CRpcbind rpcbind;
  NEED_RPCBIND(rpcbind);
  ASSERT_TRUE(rpcbind.Start()) << rpcbind.Error();
  RpcDaemon d;
  ASSERT_TRUE(d.StartInstance(10)) << d.daemon.Log();
  const unsigned long program = d.program;
  const int port = d.tcpPort;

  const int kClosed = -1;
  struct Case {
    const char *what;
    std::string question;
    int status;
  } cases[] = {
      {"content of 1 MiB and 4 bytes",
       Question(program, kAllowedUrl, std::string((1 << 20) + 4, 'l')), GARBAGE_ARGS},
      {"a user of 4 KiB and 1 byte", Question(program, kAllowedUrl, "", std::string(4097, 'u')),
       GARBAGE_ARGS},
      {"1 MiB of content and a URL of 40 KiB",
       Question(program, kAllowedUrl + std::string(40 << 10, 'q'), std::string(1 << 20, 'l')),
       kClosed},
  };
  for (const Case &c : cases) {
    int fd = ConnectTcp(port);
    ASSERT_GE(fd, 0);
    bool sent = SendAll(fd, InFragments(c.question, 65536));
    if (c.status == kClosed) {
      EXPECT_TRUE(ClosedWithoutReply(fd)) << c.what;
    } else {
      EXPECT_TRUE(sent) << c.what;
      EXPECT_EQ(ReadReply(fd).status, c.status) << c.what;
    }
    close(fd);
    CRpcClient next(program, "tcp");
    ASSERT_TRUE(next.Ok()) << next.Error();
    std::string text;
    int len = -1;
    ASSERT_TRUE(next.Check(kDeniedUrl, text, len)) << c.what << ": " << next.Error();
    EXPECT_GT(len, 0) << c.what;
  }
  EXPECT_EQ(d.daemon.CountInLog("RPC connection from 127.0.0.1 closed: a record past its size "
                                "limit or with an empty fragment"),
            1)
      << d.daemon.Log();
  EXPECT_EQ(d.daemon.Stop(), 15);
  EXPECT_TRUE(RpcinfoListsProgram(program, false));
}

// The descriptors the process pid has open.
int OpenDescriptors(pid_t pid) {
  int count = 0;
  DIR *dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return -1;
  while (dirent *e = readdir(dir)) {
    if (e->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

// When the daemon has no descriptor left for a new connection, the connection idle
// longest is closed to make room for it, so new clients are still served. (Only calls of
// procedure 0 are made meanwhile: the sanitizers' checks of a decision need descriptors of
// their own.)
TEST(RpcService, WhenDescriptorsRunOutTheIdlestConnectionMakesRoom) {
  CRpcbind rpcbind;
  NEED_RPCBIND(rpcbind);
  ASSERT_TRUE(rpcbind.Start()) << rpcbind.Error();
  RpcDaemon d;
  ASSERT_TRUE(d.StartInstance(11)) << d.daemon.Log();
  const unsigned long program = d.program;
  const int port = d.tcpPort;
  // Room for a few more connections.
  int open = OpenDescriptors(d.daemon.Pid());
  ASSERT_GT(open, 0);
  rlimit before;
  ASSERT_EQ(prlimit(d.daemon.Pid(), RLIMIT_NOFILE, nullptr, &before), 0) << strerror(errno);
  rlimit limit = {static_cast<rlim_t>(open + 3), before.rlim_max};
  ASSERT_EQ(prlimit(d.daemon.Pid(), RLIMIT_NOFILE, &limit, nullptr), 0) << strerror(errno);

  // A call of procedure 0, answered once the daemon took the connection; a connection
  // the daemon closed reads its end at once.
  std::string null = U32(0x80000028u) + CallHeader(program);
  null.replace(4 + 20, 4, U32(0));
  std::vector<int> connections;
  auto connectAndCall = [&] {
    int fd = ConnectTcp(port);
    if (fd < 0) return false;
    connections.push_back(fd);
    return SendAll(fd, null) && ReadReply(fd).status == SUCCESS;
  };
  auto closedByDaemon = [](int fd) {
    char byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
  };
  // Connections up to the limit, and one more: the first one makes room for it.
  for (int i = 0; i < 20; i++) {
    ASSERT_TRUE(connectAndCall()) << "connection " << i;
    if (closedByDaemon(connections.front())) break;
  }
  ASSERT_TRUE(closedByDaemon(connections.front())) << connections.size() << " connections";
  // The next one takes the room of the second, idle longest of those left.
  ASSERT_TRUE(connectAndCall());
  EXPECT_TRUE(closedByDaemon(connections[1]));
  EXPECT_FALSE(closedByDaemon(connections[2]));
  ASSERT_EQ(prlimit(d.daemon.Pid(), RLIMIT_NOFILE, &before, nullptr), 0) << strerror(errno);
  for (int fd : connections) close(fd);
  EXPECT_GE(d.daemon.CountInLog("closed: the idlest, to make room for a new connection"), 2)
      << d.daemon.Log();

  CRpcClient client(program, "tcp");
  ASSERT_TRUE(client.Ok()) << client.Error();
  std::string text;
  int len = -1;
  ASSERT_TRUE(client.Check(kDeniedUrl, text, len)) << client.Error();
  EXPECT_GT(len, 0);
  EXPECT_EQ(d.daemon.Stop(), 15);
  EXPECT_TRUE(RpcinfoListsProgram(program, false));
}

// Procedure 3 fetches the page itself from a local origin; -download_content FALSE stops it.
TEST(RpcService, CheckGetJudgesThePageItDownloadsUnlessDownloadsAreOff) {
  CRpcbind rpcbind;
  NEED_RPCBIND(rpcbind);
  ASSERT_TRUE(rpcbind.Start()) << rpcbind.Error();
  CTempDir site;
  site.Write("adult.html", "<html><body>porn xxx hardcore porn</body></html>\n");
  int webPort = FreeLoopbackPort();
  ASSERT_NE(webPort, 0);
  CLocalPeer web;
  ASSERT_TRUE(web.Start({"/usr/bin/python3", "-u", "-m", "http.server", std::to_string(webPort),
                         "--bind", "127.0.0.1", "--directory", site.Path()},
                        site.File("web.log")));
  ASSERT_TRUE(web.WaitForPort(webPort));
  std::string url = "http://127.0.0.1:" + std::to_string(webPort) + "/adult.html";
  struct Case {
    const char *download;
    bool denied;
  } cases[] = {{"TRUE", true}, {"FALSE", false}};
  for (const Case &c : cases) {
    RpcDaemon d;
    ASSERT_TRUE(d.Start({"-rpc_instance", "4", "-download_content", c.download})) << d.daemon.Log();
    size_t before = CTempDir::Read(site.File("web.log")).size();
    CRpcClient client(kProgram + 4, "tcp");
    ASSERT_TRUE(client.Ok()) << client.Error();
    std::string text;
    int len = 0;
    ASSERT_TRUE(client.Check(url, text, len, true)) << client.Error();
    EXPECT_EQ(len > 0, c.denied) << c.download << ": " << text;
    std::string fetched = CTempDir::Read(site.File("web.log")).substr(before);
    EXPECT_EQ(fetched.find("GET /adult.html") != std::string::npos, c.denied) << fetched;
    EXPECT_EQ(d.daemon.Stop(), 15);
  }
}

}  // namespace
