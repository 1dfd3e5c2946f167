// kelvane_server serving each binary protocol on a test installation of the sample, met
// by the protocols' test peer (probe.py, playing the proxy from vectors.txt): the golden
// exchanges byte for byte, the malformed messages (each closes only its own connection
// with one log line), long denied URLs, sixty questions in one message and two
// connections asking at once. Then the content step of KLV and PIX against a local
// origin (python3 -m http.server), and the queued block answers of BM.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/service/protocols/ProtocolTestSupport.h"
#include "tests/service/protocols/Vectors.h"
#include "tests/support/IcapTestClient.h"
#include "tests/support/LocalPeer.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDaemon.h"
#include "tests/support/WaitUntil.h"

namespace {

using klvtest::U16;
using klvtest::U32;

// The probe, the local web server and the skip check all use this one interpreter path.
const char kPython[] = "/usr/bin/python3";

// One parameter set: the daemon is started with -proto word, and the probe is run with --proto
// proto followed by each entry of cases as an extra argument.
struct ProtocolRun {
  const char *word;   // the -proto word
  const char *proto;  // the probe's name
  std::vector<std::string> cases;
};

// GoogleTest uses this to print a parameter, so failure messages show only the probe's name rather
// than raw struct bytes.
void PrintTo(const ProtocolRun &run, std::ostream *os) {
  *os << run.proto;
}

// A non-empty KLV_SOURCE_DIR in the environment takes precedence over the built-in KLV_SOURCE_DIR.
std::string ProbePath() {
  const char *env = getenv("KLV_SOURCE_DIR");
  return std::string(env && *env ? env : KLV_SOURCE_DIR) + "/tests/service/protocols/probe.py";
}

class ProtocolsPeer : public ::testing::TestWithParam<ProtocolRun> {
 protected:
  // Order matters: the installation must be valid, the daemon must log that it started, and the
  // filter port must accept connections before the probe may connect.
  void StartDaemon(const std::vector<std::string> &args) {
    ASSERT_TRUE(m_inst.Ok()) << m_inst.Error();
    ASSERT_TRUE(m_daemon.Start(m_inst, args));
    ASSERT_TRUE(m_daemon.WaitForLog("KELVANE started successfully.")) << m_daemon.Log();
    ASSERT_TRUE(m_daemon.WaitForPort(m_inst.filterPort)) << m_daemon.Log();
  }
  // Stop's result must be 15. The check runs only while the daemon still runs, so a test that
  // already stopped it is not checked twice.
  void TearDown() override {
    if (m_daemon.Running()) {
      EXPECT_EQ(m_daemon.Stop(), 15) << m_daemon.Log();
    }
  }
  CTestInstallation m_inst;
  CTestDaemon m_daemon;
};

// Content download is turned off, so the probe's expected answers cannot depend on fetching pages.
TEST_P(ProtocolsPeer, TheProbeFindsEveryExchangeAndRefusal) {
  KLV_NEED_PROGRAMS(kPython);
  const ProtocolRun &run = GetParam();
  StartDaemon({"-proto", run.word, "-download_content", "FALSE"});
  std::vector<std::string> argv = {
      kPython,   ProbePath(), "--port", std::to_string(m_inst.filterPort),
      "--proto", run.proto,   "--log",  m_daemon.LogFile()};
  argv.insert(argv.end(), run.cases.begin(), run.cases.end());
  // The probe gets a limit of 240. Success needs all three: exit status 0, no "FAIL" anywhere in
  // its output, and at least one "PASS".
  ProgramResult result = RunProgram(argv, {}, "", 240);
  EXPECT_EQ(result.status, 0) << result.output << m_daemon.Log();
  EXPECT_EQ(result.output.find("FAIL"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("PASS"), std::string::npos) << result.output;

  // Each refused message gave its one log line.
  std::map<std::string, int> lines;
  // Vectors marked for unit tests only never reached the daemon, so they are left out. A log text
  // shared by two vectors is expected twice.
  for (const klvtest::ProtocolVector &v :
       klvtest::LoadProtocolVectors(klvtest::ProtocolVectorsPath()))
    if (v.proto == run.proto && v.malformed && v.where != "unit") lines[v.log]++;
  for (const auto &l : lines) EXPECT_EQ(m_daemon.CountInLog(l.first), l.second) << l.first;
}

// Only UFP and CSP are run with the sixty and pair cases. The name generator makes each instance
// end in the probe's name, such as .../PIX.
INSTANTIATE_TEST_SUITE_P(
    Protocols, ProtocolsPeer,
    ::testing::Values(
        ProtocolRun{"KLV", "KLV", {"golden", "malformed", "longurl"}},
        ProtocolRun{"CF", "CF", {"golden", "malformed", "longurl"}},
        ProtocolRun{"PIX_PROTO", "PIX", {"golden", "malformed", "longurl"}},
        ProtocolRun{"BM_PROTO", "BM", {"golden", "malformed", "longurl"}},
        ProtocolRun{"UFP_PROTO", "UFP", {"golden", "malformed", "longurl", "sixty", "pair"}},
        ProtocolRun{"CSP_PROTO", "CSP", {"golden", "malformed", "longurl", "sixty", "pair"}}),
    [](const ::testing::TestParamInfo<ProtocolRun> &info) {
      return std::string(info.param.proto);
    });

// A raw exchange: the question, then the answer read until complete says it is whole.
std::string Ask(int port, const std::string &question,
                const std::function<bool(const std::string &)> &complete) {
  // Each Ask opens its own connection and closes it afterwards. A failed connect yields "", which
  // the callers' size and hex checks then reject.
  int fd = IcapConnect(port);
  if (fd < 0) return "";
  IcapSend(fd, question);
  // Reading stops once complete accepts the bytes so far, or when kLoadedMachineMs runs out, so a
  // short answer is returned rather than waited on forever.
  std::string answer = ReadUntil(fd, complete, klvtest::kLoadedMachineMs);
  close(fd);
  return answer;
}

// Bytes 2..3 carry the big-endian frame length, counting the whole frame. For example, the allowed
// answer 00 00 00 04 is whole at 4 bytes.
bool KlvWhole(const std::string &b) {
  return b.size() >= 4 && b.size() >= static_cast<size_t>((static_cast<unsigned char>(b[2]) << 8) |
                                                          static_cast<unsigned char>(b[3]));
}

// A frame not starting 01 02 is whole at 10 bytes, like the allowed answer 00020000000800000000. A
// 01 02 frame carries a 32-bit count n at bytes 6..9 and is whole at 11 + n bytes.
bool PixWhole(const std::string &b) {
  if (b.size() < 10) return false;
  if (b.compare(0, 2, "\x01\x02", 2) != 0) return true;
  size_t n = (static_cast<size_t>(static_cast<unsigned char>(b[6])) << 24) |
             (static_cast<size_t>(static_cast<unsigned char>(b[7])) << 16) |
             (static_cast<size_t>(static_cast<unsigned char>(b[8])) << 8) |
             static_cast<unsigned char>(b[9]);
  return b.size() >= 11 + n;
}

// The body is a 32-bit address, "ana" with its terminating NUL, the URL and one NUL. The 16-bit
// length covers the 4-byte head too. For a 9-character URL the body is 18 bytes and the length is
// 22.
std::string KlvQuestion(const std::string &url) {
  std::string body = U32(0x0A000001) + std::string("ana", 4) + url + std::string(1, '\0');
  return U16(0) + U16(static_cast<uint16_t>(4 + body.size())) + body;
}

// The URL length field leaves out the NUL that follows the URL. The 4 is the length of "ana" with
// its NUL, which ends the question.
std::string PixQuestion(uint32_t id, const std::string &url) {
  return U16(0x0200) + U32(id) + U32(0x0A000001) + U32(0x7F000001) +
         U16(static_cast<uint16_t>(url.size())) + U16(4) + url + std::string(1, '\0') +
         std::string("ana", 4);
}

// SetUp serves two pages from a temporary folder through python3's http.server on a free loopback
// port, logging to web.log in a second folder. The daemon is started by each test, so its flags
// can differ.
class ContentStepPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    m_webPort = FreeLoopbackPort();
    ASSERT_NE(m_webPort, 0);
    // The tests expect the first page to be denied under DenyAdult once its content is read, and
    // the second to be allowed.
    m_site.Write("adult.html", "<html><body>porn xxx hardcore porn</body></html>\n");
    m_site.Write("school.html", "<html><body>lessons and homework</body></html>\n");
    ASSERT_TRUE(m_web.Start({kPython, "-m", "http.server", std::to_string(m_webPort), "--bind",
                             "127.0.0.1", "--directory", m_site.Path()},
                            m_work.File("web.log")));
    ASSERT_TRUE(m_web.WaitForPort(m_webPort)) << CTempDir::Read(m_work.File("web.log"));
  }
  void StartDaemon(const std::vector<std::string> &args) {
    ASSERT_TRUE(m_inst.Ok()) << m_inst.Error();
    ASSERT_TRUE(m_daemon.Start(m_inst, args));
    ASSERT_TRUE(m_daemon.WaitForLog("KELVANE started successfully.")) << m_daemon.Log();
    ASSERT_TRUE(m_daemon.WaitForPort(m_inst.filterPort)) << m_daemon.Log();
  }
  void TearDown() override {
    if (m_daemon.Running()) {
      EXPECT_EQ(m_daemon.Stop(), 15) << m_daemon.Log();
    }
  }
  // Gives the URL under which the local web server serves a file of m_site.
  std::string Page(const std::string &name) {
    return "http://127.0.0.1:" + std::to_string(m_webPort) + "/" + name;
  }
  CTempDir m_site, m_work;
  CLocalPeer m_web;
  int m_webPort = 0;
  CTestInstallation m_inst;
  CTestDaemon m_daemon;
};

// Here content download is left at its default, so the adult page can only be denied by what was
// downloaded.
TEST_F(ContentStepPeer, KlvJudgesTheStartOfTheDownloadedPage) {
  StartDaemon({"-proto", "KLV"});
  std::string denied = Ask(m_inst.filterPort, KlvQuestion(Page("adult.html")), KlvWhole);
  ASSERT_GE(denied.size(), 4u) << m_daemon.Log();
  EXPECT_NE(denied.find("RULE=[DenyAdult]"), std::string::npos) << denied;
  // An allowed KLV answer is the bare 4-byte frame whose length field says 4.
  EXPECT_EQ(klvtest::Hex(Ask(m_inst.filterPort, KlvQuestion(Page("school.html")), KlvWhole)),
            "00000004");
}

TEST_F(ContentStepPeer, PixDownloadsOnlyWhileTheGateAllows) {
  // Twenty log-server threads leave more than ten idle: the gate opens.
  StartDaemon({"-proto", "PIX_PROTO", "-log_server_clients", "20"});
  // The question's id 7 comes back in bytes 2..5 of the 010200000007 head.
  std::string denied = Ask(m_inst.filterPort, PixQuestion(7, Page("adult.html")), PixWhole);
  ASSERT_GE(denied.size(), 10u) << m_daemon.Log();
  EXPECT_EQ(klvtest::Hex(denied.substr(0, 6)), "010200000007") << denied;
  EXPECT_NE(denied.find("RULE=[DenyAdult]"), std::string::npos) << denied;
  // An allowed answer is 10 bytes, with question id 8 echoed in it.
  EXPECT_EQ(klvtest::Hex(Ask(m_inst.filterPort, PixQuestion(8, Page("school.html")), PixWhole)),
            "00020000000800000000");
  // The daemon is stopped and started again on the same installation, so only the flags differ
  // between the two halves.
  EXPECT_EQ(m_daemon.Stop(), 15);
  // Five (the default) never leave ten idle: the page is judged by its URL alone.
  StartDaemon({"-proto", "PIX_PROTO"});
  // Here the same adult page as before gets the plain 10-byte allowed answer, for id 9.
  EXPECT_EQ(klvtest::Hex(Ask(m_inst.filterPort, PixQuestion(9, Page("adult.html")), PixWhole)),
            "00020000000900000000");
}

// All ports are awaited, not only the filter port, because the second half asks the administration
// port.
TEST(BmQueuePeer, BlockAnswersWaitForTheBlockPageOfTheAdministrationServer) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  CTestDaemon daemon;
  ASSERT_TRUE(daemon.Start(inst, {"-proto", "BM_PROTO", "-download_content", "FALSE"}));
  ASSERT_TRUE(daemon.WaitForLog("KELVANE started successfully.")) << daemon.Log();
  ASSERT_TRUE(daemon.WaitForAllPorts()) << daemon.Log();
  std::string url = "http://adult.example.com/queued";
  std::string question = U16(0x0120) + std::string("\x01\0\0\0\0\0\0\0", 8) + std::string(3, '\0') +
                         U16(0x0042) + U16(static_cast<uint16_t>(url.size())) + url;
  // The block answer is 11 bytes and begins with 0042, the same value as the 16-bit field the
  // question carried before the URL length.
  std::string answer =
      Ask(inst.filterPort, question, [](const std::string &b) { return b.size() >= 11; });
  EXPECT_EQ(klvtest::Hex(answer), "0042020100000000000000");
  int fd = IcapConnect(inst.adminPort);
  ASSERT_GE(fd, 0);
  // The queued stop page is read only up to the end of its headers, which is where the redirect
  // and its Location are.
  IcapSend(fd, "GET /cgi-bin/get_queued_stop_page? HTTP/1.0\r\n\r\n");
  std::string page = ReadUntil(
      fd, [](const std::string &b) { return b.find("\r\n\r\n") != std::string::npos; },
      klvtest::kLoadedMachineMs);
  close(fd);
  // Only the first 18 bytes are compared, so the rest of the status line may vary.
  EXPECT_EQ(page.compare(0, 18, "HTTP/1.0 302 Moved"), 0) << page;
  EXPECT_NE(page.find("/cgi-bin/stop?CAT=["), std::string::npos) << page;
  EXPECT_NE(page.find("URL=http://adult.example.com/queued"), std::string::npos) << page;
  EXPECT_EQ(daemon.Stop(), 15);
}

}  // namespace
