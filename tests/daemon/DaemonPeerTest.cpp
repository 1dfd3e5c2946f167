// kelvane_server as a program: its command line, its start-up on the sample
// installation, every fatal file of start-up, the stop by signal (also under load, where
// every answer sent is in the request log) and the worker count.
#include <dirent.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/IcapTestClient.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/LocalPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDaemon.h"
#include "tests/support/WaitUntil.h"

namespace {

const char kStarted[] = "KELVANE started successfully.";
const char kUsageHead[] =
    "KELVANE Server 5.27.15L\nusage: kelvane_server <dir> [-p <icap_portnum>]";
const char kOptions[] = "OPTIONS icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: 127.0.0.1\r\n\r\n";

TEST(Daemon, UsageWithoutArgumentsVersionOrHelp) {
  CTempDir dir;
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"-v"}, {"-h"}}) {
    CTestDaemon d;
    ASSERT_TRUE(d.StartRaw(args, dir.File("log")));
    EXPECT_EQ(d.WaitExit(), 255);
    std::string log = d.Log();
    EXPECT_EQ(log.find(kUsageHead), 0u) << log;
    EXPECT_NE(log.find("[-bind_ip_local <local ip>][-rpc_instance <instance number>]\n\n"),
              std::string::npos);
    EXPECT_EQ(log.find("Exiting KELVANE"), std::string::npos);
  }
}

TEST(Daemon, RefusedCommandLinesEndWithTheUsageAnd255) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  for (std::vector<std::string> extra : {std::vector<std::string>{"-proto", "icap10"},
                                         {"-unknown"},
                                         {"-p"},
                                         {"-p", "70000"},
                                         {"-bind_ip_local", "not-an-address"},
                                         {"-rpc", "-rpc_instance", "-1"}}) {
    CTestDaemon d;
    ASSERT_TRUE(d.Start(inst, extra, false));
    EXPECT_EQ(d.WaitExit(), 255) << extra[0];
    EXPECT_NE(d.Log().find(kUsageHead), std::string::npos) << extra[0];
    EXPECT_NE(d.Log().find("Exiting KELVANE code -1 All owned threads destroyed"),
              std::string::npos);
    EXPECT_EQ(d.Log().find(kStarted), std::string::npos);
  }
}

TEST(Daemon, SampleInstallationStartsServesAndStopsOnSigterm) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  inst.Remove("etc/mapping_groups.dat");
  CTestDaemon d;
  ASSERT_TRUE(d.Start(inst));
  ASSERT_TRUE(d.WaitForAllPorts()) << d.Log();
  EXPECT_TRUE(d.WaitForLog(kStarted)) << d.Log();
  int fd = IcapConnect(inst.filterPort);
  ASSERT_GE(fd, 0);
  std::string answer = IcapRoundTrip(fd, kOptions);
  close(fd);
  EXPECT_NE(answer.find("ISTAG: \"KELVANE5.27.15L\""), std::string::npos) << answer;
  EXPECT_EQ(d.Stop(SIGTERM), 15);
  EXPECT_EQ(d.CountInLog("Exiting KELVANE code 15 All owned threads destroyed"), 2)
      << "one system-log copy and one line of its own on standard error\n"
      << d.Log();
  EXPECT_EQ(inst.Read("etc/mapping_groups.dat"), "GROUPS+\nUSERS+\n");
}

// A stop and a start at once on the same ports: the connections each server closed first
// linger in TIME_WAIT on its port, and every server binds all the same, without a retry.
TEST(Daemon, ARestartBindsEveryPortAtOnce) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  CTestDaemon first;
  ASSERT_TRUE(first.Start(inst));
  ASSERT_TRUE(first.WaitForAllPorts()) << first.Log();
  // Requests that each server answers (or refuses) and closes first.
  struct Ask {
    int port;
    std::string request;
  } asks[] = {
      {inst.adminPort, "GET /plantillas/estilos.css HTTP/1.0\r\n\r\n"},
      {inst.authPort, "GET /cgi-bin/authsession?LANG=eng HTTP/1.0\r\n\r\n"},
      {inst.logServerPort, "not a frame"},
      {inst.filterPort, "GARBAGE\r\n\r\n"},
  };
  for (const Ask &ask : asks) {
    int fd = IcapConnect(ask.port);
    ASSERT_GE(fd, 0) << ask.port;
    IcapSend(fd, ask.request);
    EXPECT_TRUE(PeerCloses(fd)) << ask.request;
    close(fd);
  }
  EXPECT_EQ(first.Stop(), 15);
  CTestDaemon second;
  ASSERT_TRUE(second.Start(inst));
  ASSERT_TRUE(second.WaitForAllPorts()) << second.Log();
  EXPECT_TRUE(second.WaitForLog(kStarted)) << second.Log();
  for (const char *retried :
       {"port busy", "KELVANE www manager started", "KELVANE auth manager started"})
    EXPECT_EQ(second.CountInLog(retried), 0) << retried << "\n" << second.Log();
  EXPECT_EQ(second.Stop(), 15);
}

// A new installation has client certificates off and no TLS files: the authentication
// server says at information level that it speaks plain HTTP, and no error line shows.
// With client certificates on, or with a server key of the installation's own, the TLS
// files are needed and a missing or broken one is an error as before.
TEST(Daemon, MissingTlsFilesAreAnErrorOnlyWhereTlsIsAskedFor) {
  const std::string plain =
      "TLS is off: client certificates are off and there is no etc/serverkey.pem; the "
      "authentication server speaks plain HTTP.";
  const std::string keyError =
      "Error in SSL_CTX_use_RSAPrivateKey_file. SSL communication disabled.";
  struct Case {
    const char *name;
    bool clientCerts;
    const char *key;  // etc/serverkey.pem, or null for none
    bool error;
  } cases[] = {
      {"new installation", false, nullptr, false},
      {"client certificates on", true, nullptr, true},
      {"a broken key of its own", false, "not a key\n", true},
  };
  for (const Case &c : cases) {
    CTestInstallation inst;
    ASSERT_TRUE(inst.Ok()) << inst.Error();
    if (c.clientCerts) {
      std::string authen = inst.Read("etc/authen.conf");
      size_t at = authen.find("EnabledClientCerts FALSE");
      ASSERT_NE(at, std::string::npos) << authen;
      inst.Write("etc/authen.conf", authen.replace(at, 24, "EnabledClientCerts TRUE"));
    }
    if (c.key) inst.Write("etc/serverkey.pem", c.key);
    CTestDaemon d;
    ASSERT_TRUE(d.Start(inst));
    // The context is settled before the authentication port accepts.
    ASSERT_TRUE(d.WaitForAllPorts()) << d.Log();
    ASSERT_TRUE(d.WaitForLog(kStarted)) << d.Log();
    std::string log = d.Log();
    EXPECT_EQ(log.find(plain) == std::string::npos, c.error) << c.name << "\n" << log;
    EXPECT_EQ(log.find(keyError) != std::string::npos, c.error) << c.name << "\n" << log;
    EXPECT_EQ(log.find("SSL communication disabled") != std::string::npos, c.error) << c.name;
    EXPECT_EQ(d.Stop(), 15) << c.name;
  }
}

TEST(Daemon, ASecondSignalDuringTheStopAddsNothing) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  CTestDaemon d;
  ASSERT_TRUE(d.Start(inst));
  ASSERT_TRUE(d.WaitForLog(kStarted)) << d.Log();
  kill(d.Pid(), SIGINT);
  EXPECT_EQ(d.Stop(SIGTERM), 2);
  EXPECT_EQ(d.CountInLog("Exiting KELVANE code"), 2) << d.Log();
  EXPECT_EQ(d.CountInLog("Exit 2 \n"), 1) << d.Log();
}

// Every file whose absence (or damage) ends start-up, with its exact message.
TEST(Daemon, EachFatalFileEndsStartUpWithItsMessage) {
  const std::string kRemove = "(removed)";
  struct Case {
    const char *file;
    std::string content;  // kRemove: the file is removed
    const char *message;
    int status;
  } cases[] = {
      {"etc/config.conf", kRemove, "Unable to load configuration, exiting program.", 1},
      {"manager/eng/Mensajes.txt", kRemove, "Unable to load default language, exiting program.", 1},
      {"files/list.crp", kRemove, "Unable to load category set, exiting program.", 1},
      {"files/categoryuserex.edu", kRemove, "Unable to load category set, exiting program.", 1},
      {"files/categoryuserex.edu", "size { broken", "Unable to load category set, exiting program.",
       1},
      {"etc/files.conf", kRemove, "Unable to load file set, exiting program.", 1},
      {"etc/kelvane.conf", kRemove, "Unable to load access rules, exiting program.", 1},
      {"etc/kelvane.conf", "rule Broken\n{\n\taction deny\n}",
       "Unable to load access rules, exiting program.", 1},
      {"etc/dist.conf", kRemove, "Unable to load dist file.", 1},
      {"etc/dist.conf", std::string("\x10\x00\x00\x00short", 9), "Unable to load dist file.", 1},
      // An administrator's list whose encoded block is cut short.
      {"files/juegosyesuser.edu", std::string("crp1.0\0abc", 10),
       "Unable to load user lists, exiting program.", 1},
      {"etc/ldap.conf", kRemove, "Unable to load ldap config.", 1},
      {"etc/authen.conf", kRemove, "Unable to load authentication config.", 1},
      {"etc/authen.conf", "active FALSE\ntype 4\n", "Unable to load authentication config.", 1},
      {"etc/dcserver.conf", kRemove, "Unable to load dc config.", 1},
      {"etc/updates.conf", kRemove, "Unable to load update config.", 1},
      {"etc/skype.conf", kRemove, "Unable to load skype config.", 1},
      {"etc/blocking.conf", kRemove, "Unable to load blocking config file.", 1},
      {"etc/admin.cfg", kRemove,
       "Unable to start www manager, admin.cfg file not found or corrupt. Exiting program.", 1},
      {"etc/options.conf", kRemove, "Error opening options.conf file", 255},
      {"etc/options.conf", "Service: none\nISTAG: x\n", "Error bad content in options.conf file",
       255},
      {"etc/options.conf", "ICAP/1.0 200 OK\nMethods: x\n",
       "Error bad content in options.conf file ISTAG missing", 255},
  };
  for (const Case &c : cases) {
    CTestInstallOptions options;
    if (c.content == kRemove)
      options.remove.push_back(c.file);
    else
      options.files[c.file] = c.content;
    CTestInstallation inst(options);
    ASSERT_TRUE(inst.Ok()) << inst.Error();
    CTestDaemon d;
    ASSERT_TRUE(d.Start(inst));
    EXPECT_EQ(d.WaitExit(60000), c.status) << c.file << "\n" << d.Log();
    EXPECT_NE(d.Log().find(c.message), std::string::npos) << c.file << "\n" << d.Log();
    EXPECT_NE(d.Log().find("Exiting KELVANE code"), std::string::npos) << c.file;
  }
}

// Files start-up reads but can do without.
TEST(Daemon, EachOptionalFileMayBeMissing) {
  const char *files[] = {"etc/catpriority.txt", "etc/vipuser.conf", "etc/n2h2.acl",
                         "files/juegosyesuser.edu"};
  for (const char *file : files) {
    CTestInstallOptions options;
    options.remove.push_back(file);
    CTestInstallation inst(options);
    ASSERT_TRUE(inst.Ok()) << inst.Error();
    CTestDaemon d;
    ASSERT_TRUE(d.Start(inst));
    EXPECT_TRUE(d.WaitForLog(kStarted)) << file << "\n" << d.Log();
    EXPECT_TRUE(d.WaitForPort(inst.filterPort)) << file;
    if (std::string(file) == "etc/catpriority.txt") {
      EXPECT_NE(d.Log().find("Unable to load catpriority.txt using default priorities."),
                std::string::npos);
    }
    EXPECT_EQ(d.Stop(), 15) << file;
  }
}

TEST(Daemon, AnOccupiedFilterPortEndsTheDaemonWithStatusOne) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  CLocalPeer holder;
  ASSERT_TRUE(
      holder.Start({"python3", "-c",
                    "import socket,time\ns=socket.socket()\n"
                    "s.bind(('0.0.0.0'," +
                        std::to_string(inst.filterPort) + "))\ns.listen(1)\ntime.sleep(120)"}));
  ASSERT_TRUE(holder.WaitForPort(inst.filterPort));
  CTestDaemon d;
  ASSERT_TRUE(d.Start(inst));
  EXPECT_EQ(d.WaitExit(60000), 1) << d.Log();
  EXPECT_NE(d.Log().find("iserver_await_connections: bind error."), std::string::npos);
  EXPECT_NE(d.Log().find("Closing ICAP Server."), std::string::npos);
}

TEST(Daemon, MaxConnectionsThreeGivesSixteenWorkersAndTheSeventeenthWaits) {
  CTestInstallOptions options;
  options.files["etc/options.conf"] =
      "ICAP/1.0 200 OK\nMethods: x\nISTAG: x\nMax-Connections: 3\nEncapsulated: opt-body=0\n\n";
  CTestInstallation inst(options);
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  CTestDaemon d;
  ASSERT_TRUE(d.Start(inst));
  ASSERT_TRUE(d.WaitForLog(kStarted)) << d.Log();
  ASSERT_TRUE(d.WaitForPort(inst.filterPort));
  // Fifteen silent connections and one that is answered hold the sixteen workers.
  std::vector<int> held;
  for (int i = 0; i < 15; i++) {
    int fd = IcapConnect(inst.filterPort);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  int sixteenth = IcapConnect(inst.filterPort);
  EXPECT_TRUE(IcapAnswerComplete(IcapRoundTrip(sixteenth, kOptions)));
  held.push_back(sixteenth);
  // The seventeenth is accepted by the kernel but served by no worker...
  int seventeenth = IcapConnect(inst.filterPort);
  ASSERT_GE(seventeenth, 0);
  IcapSend(seventeenth, kOptions);
  std::string early = ReadUntil(seventeenth, IcapAnswerComplete, 1500);
  EXPECT_EQ(early, "");
  // ...until one of the sixteen closes.
  close(held[0]);
  std::string late = ReadUntil(seventeenth, IcapAnswerComplete, klvtest::kLoadedMachineMs);
  EXPECT_TRUE(IcapAnswerComplete(late)) << late;
  close(seventeenth);
  for (size_t i = 1; i < held.size(); i++) close(held[i]);
  EXPECT_EQ(d.Stop(), 15);
}

std::string U16(uint16_t v) {
  return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
}

std::string U32(uint32_t v) {
  return U16(static_cast<uint16_t>(v >> 16)) + U16(static_cast<uint16_t>(v & 0xffff));
}

// A protocol of the filter port as the load below speaks it: the daemon's arguments, one
// question for a URL and the test whether an answer is whole.
struct LoadProtocol {
  const char *name;
  std::vector<std::string> args;
  std::function<std::string(const std::string &)> question;
  std::function<bool(const std::string &)> whole;
};

void PrintTo(const LoadProtocol &protocol, std::ostream *out) {
  *out << protocol.name;
}

std::string IcapQuestion(const std::string &url) {
  std::string host = url.substr(url.find("//") + 2);
  host = host.substr(0, host.find('/'));
  std::string head = "GET " + url + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  return "REQMOD icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: 127.0.0.1\r\nEncapsulated: "
         "req-hdr=0, null-body=" +
         std::to_string(head.size()) + "\r\n\r\n" + head;
}

std::string KlvQuestion(const std::string &url) {
  std::string body = U32(0x0A000001) + std::string("ana", 4) + url + std::string(1, '\0');
  return U16(0) + U16(static_cast<uint16_t>(4 + body.size())) + body;
}

bool KlvWhole(const std::string &b) {
  return b.size() >= 4 && b.size() >= static_cast<size_t>((static_cast<unsigned char>(b[2]) << 8) |
                                                          static_cast<unsigned char>(b[3]));
}

// The URLs of every line of the request logs of an installation.
std::set<std::string> LoggedUrls(const CTestInstallation &inst) {
  std::set<std::string> urls;
  DIR *dir = opendir(inst.LogDir().c_str());
  if (!dir) return urls;
  while (dirent *e = readdir(dir)) {
    if (strncmp(e->d_name, "request", 7) != 0) continue;
    std::string text = CTempDir::Read(inst.LogDir() + "/" + e->d_name);
    for (size_t at = text.find("[http://"); at != std::string::npos;
         at = text.find("[http://", at + 1)) {
      size_t end = text.find(']', at);
      if (end == std::string::npos) break;
      urls.insert(text.substr(at + 1, end - at - 1));
    }
  }
  closedir(dir);
  return urls;
}

class StopUnderLoad : public ::testing::TestWithParam<LoadProtocol> {};

// The daemon's answers and its request log agree, also around a stop signal: connections
// ask for URLs of their own (allowed and denied) as fast as they are answered, SIGTERM
// arrives meanwhile, and every URL whose answer arrived whole is in the request log.
TEST_P(StopUnderLoad, EveryAnswerSentIsInTheRequestLog) {
  const LoadProtocol &protocol = GetParam();
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  CTestDaemon d;
  ASSERT_TRUE(d.Start(inst, protocol.args));
  ASSERT_TRUE(d.WaitForLog(kStarted)) << d.Log();
  ASSERT_TRUE(d.WaitForPort(inst.filterPort)) << d.Log();

  constexpr int kConnections = 8;
  constexpr int kMaxPerConnection = 100000;
  std::atomic<int> answered{0};
  std::vector<std::vector<std::string>> urls(kConnections);
  std::vector<klvtest::CJoiningThread> load;
  for (int c = 0; c < kConnections; c++) {
    load.emplace_back([&, c] {
      int fd = IcapConnect(inst.filterPort);
      if (fd < 0) return;
      for (int i = 0; i < kMaxPerConnection; i++) {
        // Every third one is denied by the rule of the adult categories.
        std::string url =
            (i % 3 == 2 ? "http://adult.example.com/" : "http://www.school.example/") +
            std::to_string(c) + "/" + std::to_string(i) + ".html";
        if (!IcapSend(fd, protocol.question(url))) break;
        std::string answer = ReadUntil(fd, protocol.whole, klvtest::kLoadedMachineMs);
        if (!protocol.whole(answer)) break;
        urls[c].push_back(url);
        ++answered;
      }
      close(fd);
    });
  }
  // Under way on every connection, then the stop signal.
  for (int i = 0; i < 600 && answered.load() < 2000; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int before = answered.load();
  EXPECT_EQ(d.Stop(SIGTERM), 15) << d.Log();
  for (klvtest::CJoiningThread &t : load) t.Join();
  EXPECT_GE(before, 2000) << "the load was under way";

  std::set<std::string> logged = LoggedUrls(inst);
  int missing = 0, total = 0;
  std::string examples;
  for (const std::vector<std::string> &list : urls) {
    for (const std::string &url : list) {
      ++total;
      if (logged.count(url)) continue;
      if (++missing <= 5) examples += url + "\n";
    }
  }
  EXPECT_EQ(missing, 0) << "of " << total << " answers (" << total - before
                        << " after the signal), for example:\n"
                        << examples;
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, StopUnderLoad,
    ::testing::Values(LoadProtocol{"Icap", {}, IcapQuestion, IcapAnswerComplete},
                      LoadProtocol{"Klv",
                                   {"-proto", "KLV", "-download_content", "FALSE"},
                                   KlvQuestion,
                                   KlvWhole}),
    [](const ::testing::TestParamInfo<LoadProtocol> &info) { return info.param.name; });

}  // namespace
