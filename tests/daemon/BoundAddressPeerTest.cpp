// kelvane_server on a host with an address besides loopback (a private network namespace
// whose loopback interface carries a second address), with the sample's block page on the
// daemon itself ("local"): a browser sent to the block page must find the administration
// server there, whether the daemon is bound to one address (-bind_ip_local) or listens
// on every interface.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/IcapTestClient.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TestDaemon.h"
#include "tests/support/WaitUntil.h"

namespace {

const char kHostAddress[] = "198.51.100.7";

std::string DeniedQuestion() {
  std::string head = "GET http://adult.example.com/x HTTP/1.1\r\nHost: adult.example.com\r\n\r\n";
  return "REQMOD icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: 127.0.0.1\r\nEncapsulated: "
         "req-hdr=0, null-body=" +
         std::to_string(head.size()) + "\r\n\r\n" + head;
}

// The Location of an answer, up to the end of its line; empty when there is none.
std::string Location(const std::string &answer) {
  const std::string name = "\r\nLocation: ";
  size_t at = answer.find(name);
  if (at == std::string::npos) return "";
  at += name.size();
  return answer.substr(at, answer.find("\r\n", at) - at);
}

// GET of path from address:port, read to the server's close; "(refused)" when nothing
// listens there.
std::string Get(const std::string &address, int port, const std::string &path) {
  int fd = ConnectTo(address.c_str(), port);
  if (fd < 0) return "(refused)";
  IcapSend(fd, "GET " + path + " HTTP/1.0\r\nHost: " + address + "\r\n\r\n");
  std::string answer = ReadUntil(
      fd, [](const std::string &) { return false; }, klvtest::kLoadedMachineMs);
  close(fd);
  return answer;
}

struct BindCase {
  const char *name;
  std::vector<std::string> args;
  const char *pageAddress;  // where the block page must be, and be served
};

void PrintTo(const BindCase &c, std::ostream *os) {
  *os << c.name;
}

class BoundAddress : public ::testing::TestWithParam<BindCase> {};

TEST_P(BoundAddress, TheBlockPageIsServedWhereTheRedirectionPoints) {
  const BindCase &c = GetParam();
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  std::string answer, page, daemonLog;
  KLV_NEED(klvtest::RunWithLoopbackAlone([&] {
    ASSERT_TRUE(klvtest::AddLoopbackAddress(kHostAddress, 1));
    CTestDaemon d;
    ASSERT_TRUE(d.Start(inst, c.args));
    ASSERT_TRUE(d.WaitForLog("KELVANE started successfully.")) << d.Log();
    ASSERT_TRUE(d.WaitForAllPorts()) << d.Log();
    int fd = IcapConnect(inst.filterPort);
    ASSERT_GE(fd, 0);
    answer = IcapRoundTrip(fd, DeniedQuestion());
    close(fd);
    const std::string prefix = std::string("http://") + c.pageAddress + ":" +
                               std::to_string(inst.adminPort) + "/cgi-bin/stop?";
    std::string location = Location(answer);
    if (location.compare(0, prefix.size(), prefix) == 0)
      page = Get(c.pageAddress, inst.adminPort, location.substr(location.find("/cgi-bin/")));
    EXPECT_EQ(d.Stop(), 15);
    daemonLog = d.Log();
  }));
  EXPECT_NE(answer.find("\r\nLocation: http://" + std::string(c.pageAddress) + ":" +
                        std::to_string(inst.adminPort) + "/cgi-bin/stop?"),
            std::string::npos)
      << answer;
  EXPECT_EQ(page.compare(0, 13, "HTTP/1.0 200 "), 0) << page.substr(0, 500) << "\n" << daemonLog;
  EXPECT_NE(page.find("Access denied"), std::string::npos) << page.substr(0, 500);
}

INSTANTIATE_TEST_SUITE_P(
    Listening, BoundAddress,
    ::testing::Values(BindCase{"OnLoopbackOnly", {"-bind_ip_local", "127.0.0.1"}, "127.0.0.1"},
                      BindCase{"OnEveryInterface", {}, kHostAddress}),
    [](const ::testing::TestParamInfo<BindCase> &info) { return std::string(info.param.name); });

}  // namespace
