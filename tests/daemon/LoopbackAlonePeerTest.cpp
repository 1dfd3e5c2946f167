// kelvane_server on a host whose only network interface is loopback (a container, a
// private namespace): with the sample's block page on the daemon itself ("local"), every
// decision asks for the host's address, which such a host does not have. What a decision
// costs there is counted by strace attached to the running daemon: the system calls that
// only a look-up of the interfaces (a netlink socket) or a writer of a read-mostly lock (a
// barrier on every core) makes, beside the answers' sends (which show that it followed
// the workers).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/IcapTestClient.h"
#include "tests/support/LocalPeer.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDaemon.h"
#include "tests/support/WaitUntil.h"

namespace {

std::string Question(const std::string &url) {
  std::string host = url.substr(url.find("//") + 2);
  host = host.substr(0, host.find('/'));
  std::string head = "GET " + url + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  return "REQMOD icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: 127.0.0.1\r\nEncapsulated: "
         "req-hdr=0, null-body=" +
         std::to_string(head.size()) + "\r\n\r\n" + head;
}

// How many calls of the system call name a strace output file holds.
int Calls(const std::string &trace, const std::string &name) {
  int n = 0;
  for (size_t at = trace.find(name + "("); at != std::string::npos;
       at = trace.find(name + "(", at + 1))
    n++;
  return n;
}

}  // namespace

// Neither the look-up of the interfaces (a socket each) nor the write side of a read-mostly
// lock (a membarrier each) comes with a decision: a host without an address is remembered
// as long as a found address.
TEST(LoopbackAlone, ADecisionLooksUpNoInterfaceAndWritesNoLock) {
  KLV_NEED_PROGRAMS("strace");
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  constexpr int kQuestions = 300;
  int answered = 0, membarriers = -1, sockets = -1, sends = -1;
  std::string daemonLog, straceLog;
  KLV_NEED(klvtest::RunWithLoopbackAlone([&] {
    CTestDaemon d;
    ASSERT_TRUE(d.Start(inst));
    ASSERT_TRUE(d.WaitForLog("KELVANE started successfully.")) << d.Log();
    ASSERT_TRUE(d.WaitForPort(inst.filterPort)) << d.Log();
    int fd = IcapConnect(inst.filterPort);
    ASSERT_GE(fd, 0);
    // Every third one is denied by the rule of the adult categories: its block page is the
    // daemon's own, on the host's address.
    auto ask = [&](int i) {
      std::string url = (i % 3 == 2 ? "http://adult.example.com/" : "http://www.school.example/") +
                        std::to_string(i) + ".html";
      return IcapAnswerComplete(IcapRoundTrip(fd, Question(url)));
    };
    // The first decisions find the address unknown and look it up.
    for (int i = 0; i < 30; i++) ASSERT_TRUE(ask(i)) << d.Log();

    CTempDir dir;
    std::string trace = dir.File("trace"), log = dir.File("strace.log");
    CLocalPeer strace;
    ASSERT_TRUE(strace.Start({"strace", "-f", "-p", std::to_string(d.Pid()), "-e",
                              "trace=membarrier,socket,sendto", "-o", trace},
                             log));
    // Every thread of the daemon is traced once strace says so.
    ASSERT_TRUE(klvtest::WaitUntil([&] {
      return CTempDir::Read(log).find("attached") != std::string::npos;
    })) << CTempDir::Read(log);
    for (int i = 0; i < kQuestions && ask(i); i++) answered++;
    strace.Stop();
    close(fd);
    std::string traced = CTempDir::Read(trace);
    membarriers = Calls(traced, "membarrier");
    sockets = Calls(traced, "socket");
    sends = Calls(traced, "sendto");
    straceLog = CTempDir::Read(log) + traced.substr(0, 2000);
    EXPECT_EQ(d.Stop(), 15);
    daemonLog = d.Log();
  }));
  ASSERT_EQ(answered, kQuestions) << daemonLog;
  // A few calls of the daemon's own timers may fall into the run; one per decision may not.
  EXPECT_LE(membarriers, kQuestions / 20)
      << static_cast<double>(membarriers) / kQuestions << " membarrier calls per decision\n"
      << straceLog;
  EXPECT_LE(sockets, kQuestions / 20)
      << static_cast<double>(sockets) / kQuestions << " socket calls per decision\n"
      << straceLog;
  // The answers' sends show that strace followed the workers.
  EXPECT_GE(sends, kQuestions) << straceLog;
}
