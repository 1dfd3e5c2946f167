// Every option of kelvane_server's command line, one row each, with the effect a proxy,
// an origin server or the process table sees on the running daemon (a test installation
// of the sample). The options' settings and refusals are in CommandLineTest.cpp; -rpc
// and -rpc_instance, which need the port mapper, in tests/service/rpc/RpcPeerTest.cpp.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/IcapTestClient.h"
#include "tests/support/LocalPeer.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDaemon.h"
#include "tests/support/WaitUntil.h"

namespace {

const char kStarted[] = "KELVANE started successfully.";
const char kDeniedUrl[] = "http://adult.example.com/index.html";

// Sends bytes on a fresh connection and reads until the peer closes or a complete answer
// arrived (complete), within the bound of a loaded machine.
std::string Exchange(const char *address, int port, const std::string &bytes,
                     const std::function<bool(const std::string &)> &complete) {
  int fd = ConnectTo(address, port);
  if (fd < 0) return "(refused)";
  IcapSend(fd, bytes);
  std::string answer = ReadUntil(fd, complete, klvtest::kLoadedMachineMs);
  close(fd);
  return answer;
}

std::string Icap(const char *address, int port, const std::string &request) {
  return Exchange(address, port, request, IcapAnswerComplete);
}

std::string Options() {
  return "OPTIONS icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
}

std::string Reqmod(const std::string &url, const std::string &clientIp = "10.0.0.5") {
  std::string host = url.substr(url.find("//") + 2);
  host = host.substr(0, host.find('/'));
  std::string http = "GET " + url + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  return "REQMOD icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: 127.0.0.1\r\nX-Client-IP: " + clientIp +
         "\r\nEncapsulated: req-hdr=0, null-body=" + std::to_string(http.size()) + "\r\n\r\n" +
         http;
}

// A KLV question: marker, length, client address, user, URL.
std::string Klv(const std::string &user, const std::string &url) {
  std::string body = std::string("\x0a\x00\x00\x05", 4) + user + '\0' + url + '\0';
  size_t length = 4 + body.size();
  return std::string("\0\0", 2) + static_cast<char>(length >> 8) +
         static_cast<char>(length & 0xff) + body;
}

bool KlvAnswerComplete(const std::string &b) {
  if (b.size() < 4) return false;
  size_t length = (static_cast<unsigned char>(b[2]) << 8) | static_cast<unsigned char>(b[3]);
  return b.size() >= length;
}

// The daemon's threads, once their number has held still for a second (the servers
// start their workers beside the main thread); -1 when it never did within 30 s.
int SettledThreads(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  int last = -1, same = 0;
  for (int round = 0; round < 300; round++) {
    int n = 0;
    if (DIR *d = opendir(dir.c_str())) {
      while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
      closedir(d);
    }
    same = n == last ? same + 1 : 0;
    last = n;
    if (same >= 10) return n;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return -1;
}

struct Context {
  CTestInstallation &inst;
  CTestDaemon &daemon;
  const std::vector<std::string> &args;
};

// The difference in threads between the daemon with the row's options and one without.
int ThreadsAdded(Context &c) {
  int with = SettledThreads(c.daemon.Pid());
  EXPECT_EQ(c.daemon.Stop(), 15);
  CTestDaemon plain;
  EXPECT_TRUE(plain.Start(c.inst));
  // Every server makes its workers before it listens, and the administration and
  // authentication servers start theirs beside the main thread after its start line.
  EXPECT_TRUE(plain.WaitForAllPorts(klvtest::kLoadedMachineMs)) << plain.Log();
  int without = SettledThreads(plain.Pid());
  EXPECT_EQ(plain.Stop(), 15);
  EXPECT_GT(with, 0);
  EXPECT_GT(without, 0);
  return with - without;
}

// Whether a local origin is asked for its page while a KLV question names it.
bool OriginAsked(Context &c) {
  CTempDir site;
  site.Write("page.html", "<html><body>lessons</body></html>\n");
  int port = FreeLoopbackPort();
  CLocalPeer web;
  EXPECT_TRUE(web.Start({"/usr/bin/python3", "-u", "-m", "http.server", std::to_string(port),
                         "--bind", "127.0.0.1", "--directory", site.Path()},
                        site.File("web.log")));
  EXPECT_TRUE(web.WaitForPort(port, klvtest::kLoadedMachineMs));
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/page.html";
  std::string answer = Exchange("127.0.0.1", c.inst.filterPort, Klv("ana", url), KlvAnswerComplete);
  EXPECT_EQ(answer, std::string("\0\0\0\x04", 4)) << "the page passes";
  web.Stop();
  return CTempDir::Read(site.File("web.log")).find("GET /page.html") != std::string::npos;
}

struct OptionRow {
  const char *name;
  std::vector<std::string> args;
  std::function<void(Context &)> check;
};

void PrintTo(const OptionRow &row, std::ostream *os) {
  *os << row.name;
}

std::vector<OptionRow> Rows() {
  return {
      {"p",
       {},  // the harness gives -p, -a and -log_server_port with the installation's ports
       [](Context &c) {
         EXPECT_NE(
             Icap("127.0.0.1", c.inst.filterPort, Options()).find("ISTAG: \"KELVANE5.27.15L\""),
             std::string::npos);
       }},
      {"a",
       {},
       [](Context &c) {
         std::string answer = Exchange("127.0.0.1", c.inst.adminPort, "GET / HTTP/1.0\r\n\r\n",
                                       [](const std::string &) { return false; });
         EXPECT_EQ(answer.compare(0, 7, "HTTP/1."), 0) << answer;
       }},
      {"log_server_port",
       {},
       [](Context &c) {
         int fd = ConnectTo("127.0.0.1", c.inst.logServerPort);
         EXPECT_GE(fd, 0);
         if (fd >= 0) close(fd);
       }},
      {"wt", {"-wt", "10"}, [](Context &c) { EXPECT_EQ(ThreadsAdded(c), 10 - 50); }},
      {"bind_ip_local",
       {"-bind_ip_local", "127.0.0.2"},
       [](Context &c) {
         EXPECT_NE(Icap("127.0.0.2", c.inst.filterPort, Options()).find("ISTAG:"),
                   std::string::npos);
         EXPECT_EQ(Icap("127.0.0.1", c.inst.filterPort, Options()), "(refused)");
         int fd = ConnectTo("127.0.0.1", c.inst.adminPort);
         EXPECT_LT(fd, 0) << "the administration server binds it too";
         if (fd >= 0) close(fd);
       }},
      {"test",
       {"-test", "updates"},
       [](Context &c) {
         EXPECT_NE(Icap("127.0.0.1", c.inst.filterPort, Options()).find("ISTAG:"),
                   std::string::npos);
       }},
      {"icap_only",
       {"-icap_only"},
       [](Context &c) {
         std::string answer = Icap("127.0.0.1", c.inst.filterPort, Reqmod(kDeniedUrl));
         EXPECT_NE(answer.find("X-Attribute: \r\n"), std::string::npos) << answer;
         EXPECT_EQ(answer.find("/cgi-bin/stop?"), std::string::npos) << answer;
       }},
      {"icap_clients",
       {"-icap_clients", "2"},
       [](Context &c) {
         // Max-Connections 20 of the sample's options.conf, two services: 20 x 2 x 2 + 10
         // workers instead of 20 x 2 x 1 + 10.
         EXPECT_EQ(ThreadsAdded(c), 90 - 50);
       }},
      {"icap_services",
       {"-icap_services", "1"},
       [](Context &c) { EXPECT_EQ(ThreadsAdded(c), 30 - 50); }},
      {"proto",
       {"-proto", "KLV"},
       [](Context &c) {
         std::string answer =
             Exchange("127.0.0.1", c.inst.filterPort, Klv("ana", kDeniedUrl), KlvAnswerComplete);
         EXPECT_NE(answer.find("HTTP/1.0 200 OK\r\n"), std::string::npos) << answer;
       }},
      {"download_content_TRUE",
       {"-proto", "KLV", "-download_content", "TRUE"},
       [](Context &c) { EXPECT_TRUE(OriginAsked(c)); }},
      {"download_content_FALSE",
       {"-proto", "KLV", "-download_content", "FALSE"},
       [](Context &c) { EXPECT_FALSE(OriginAsked(c)); }},
      {"send_ip_user_TRUE",
       {"-send_ip_user", "TRUE"},
       [](Context &c) {
         std::string answer = Icap("127.0.0.1", c.inst.filterPort, Reqmod(kDeniedUrl));
         EXPECT_NE(answer.find("&IP=10.0.0.5&USER="), std::string::npos) << answer;
       }},
      {"send_ip_user_FALSE",
       {"-send_ip_user", "FALSE"},
       [](Context &c) {
         std::string answer = Icap("127.0.0.1", c.inst.filterPort, Reqmod(kDeniedUrl));
         EXPECT_NE(answer.find("/cgi-bin/stop?"), std::string::npos) << answer;
         EXPECT_EQ(answer.find("&IP="), std::string::npos) << answer;
       }},
      {"remove_domain_TRUE",
       {"-proto", "KLV", "-send_ip_user", "TRUE", "-remove_domain", "TRUE"},
       [](Context &c) {
         std::string answer = Exchange("127.0.0.1", c.inst.filterPort, Klv("AULA\\ana", kDeniedUrl),
                                       KlvAnswerComplete);
         EXPECT_NE(answer.find("&USER=ana&"), std::string::npos) << answer;
       }},
      {"remove_domain_false",
       {"-proto", "KLV", "-send_ip_user", "TRUE", "-remove_domain", "false"},
       [](Context &c) {
         std::string answer = Exchange("127.0.0.1", c.inst.filterPort, Klv("AULA\\ana", kDeniedUrl),
                                       KlvAnswerComplete);
         // The request record keeps user names in lower case.
         EXPECT_NE(answer.find("&USER=aula\\ana&"), std::string::npos) << answer;
       }},
      {"log_server_clients",
       {"-log_server_clients", "9"},
       [](Context &c) { EXPECT_EQ(ThreadsAdded(c), 9 - 5); }},
  };
}

class OptionEffect : public ::testing::TestWithParam<OptionRow> {};

TEST_P(OptionEffect, OnTheRunningDaemon) {
  const OptionRow &row = GetParam();
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  CTestDaemon daemon;
  ASSERT_TRUE(daemon.Start(inst, row.args));
  ASSERT_TRUE(daemon.WaitForLog(kStarted)) << daemon.Log();
  // The servers listen once their threads are up: wait for every port of the row's address.
  const bool bound =
      std::find(row.args.begin(), row.args.end(), "-bind_ip_local") != row.args.end();
  const char *address = bound ? "127.0.0.2" : "127.0.0.1";
  const struct {
    const char *server;
    int port;
  } servers[] = {{"filter", inst.filterPort},
                 {"administration", inst.adminPort},
                 {"authentication", inst.authPort},
                 {"log server", inst.logServerPort}};
  for (const auto &s : servers) {
    int fd = -1;
    klvtest::WaitUntil([&] {
      fd = ConnectTo(address, s.port);
      return fd >= 0 || !daemon.Running();
    });
    ASSERT_GE(fd, 0) << "the " << s.server << " port " << address << ":" << s.port
                     << " never accepted\n"
                     << daemon.Log();
    close(fd);
  }
  Context c{inst, daemon, row.args};
  row.check(c);
  if (daemon.Running()) {
    EXPECT_EQ(daemon.Stop(), 15) << daemon.Log();
  }
}

INSTANTIATE_TEST_SUITE_P(EveryOption, OptionEffect, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<OptionRow> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
