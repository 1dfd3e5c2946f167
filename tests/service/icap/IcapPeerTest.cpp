// The daemon on the sample installation against real ICAP clients: Debian's
// c-icap-client for OPTIONS, REQMOD and RESPMOD, and raw sockets for ICAP 0.95, which
// no Debian client speaks.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/IcapTestClient.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDaemon.h"

namespace {

// Runs c-icap-client against the daemon; everything it printed.
std::string CIcapClient(int port, const std::vector<std::string> &args) {
  // The folder and its "out" file last until this function returns, so the output is read before
  // they are removed.
  CTempDir dir;
  std::string out = dir.File("out");
  std::string program = klvtest::FindProgram("c-icap-client");
  pid_t pid = fork();
  if (pid == 0) {
    // In the child, stdout goes to the file and stderr is joined to it, so the returned text holds
    // both streams in the order the client wrote them.
    freopen(out.c_str(), "w", stdout);
    dup2(1, 2);
    std::vector<std::string> argv = {"c-icap-client", "-i", "127.0.0.1", "-p",
                                     std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> a;
    // execv wants non-const pointers; &s[0] points into the strings of argv, which stay alive
    // until execv replaces the process or the child exits.
    for (std::string &s : argv) a.push_back(&s[0]);
    a.push_back(nullptr);
    execv(program.c_str(), a.data());
    // If execv returns, the child exits with 127. The parent never looks at the status, so the
    // caller sees only whatever text reached the file.
    _exit(127);
  }
  int status = 0;
  // Waiting for the child to end means the file is complete before it is read.
  waitpid(pid, &status, 0);
  return CTempDir::Read(out);
}

class IcapPeer : public ::testing::Test {
 protected:
  // Each step depends on the one before: a valid installation, then the startup line in the log,
  // then a listening filter port. Only after all three may a client connect.
  void StartDaemon(const std::vector<std::string> &extra = {}) {
    ASSERT_TRUE(m_inst.Ok()) << m_inst.Error();
    ASSERT_TRUE(m_daemon.Start(m_inst, extra));
    ASSERT_TRUE(m_daemon.WaitForLog("KELVANE started successfully.")) << m_daemon.Log();
    ASSERT_TRUE(m_daemon.WaitForPort(m_inst.filterPort)) << m_daemon.Log();
  }
  void TearDown() override {
    if (m_daemon.Running()) {
      // Stop is called only while the daemon still runs, because a test may already have stopped
      // it itself, as the request-log test does.
      EXPECT_EQ(m_daemon.Stop(), 15) << m_daemon.Log();
    }
  }
  CTestInstallation m_inst;
  CTestDaemon m_daemon;
};

TEST_F(IcapPeer, CIcapClientOptionsShowTheTemplates) {
  KLV_NEED_PROGRAMS("c-icap-client");
  StartDaemon();
  // The calls name only a service and no request or response. What is checked is each service's
  // OPTIONS answer, with the ISTAG and method list from the loaded templates.
  std::string reqmod = CIcapClient(m_inst.filterPort, {"-s", "reqmod"});
  EXPECT_NE(reqmod.find("ISTAG: \"KELVANE5.27.15L\""), std::string::npos) << reqmod;
  EXPECT_NE(reqmod.find("Methods: REQMOD, OPTIONS"), std::string::npos) << reqmod;
  std::string respmod = CIcapClient(m_inst.filterPort, {"-s", "respmod"});
  EXPECT_NE(respmod.find("Preview: 4096"), std::string::npos) << respmod;
  EXPECT_NE(respmod.find("Methods: RESPMOD, OPTIONS"), std::string::npos) << respmod;
}

TEST_F(IcapPeer, CIcapClientRequestsAreDeniedOrEchoed) {
  KLV_NEED_PROGRAMS("c-icap-client");
  StartDaemon();
  std::string denied =
      CIcapClient(m_inst.filterPort, {"-s", "reqmod", "-req", "http://adult.example.com/x", "-v",
                                      "-x", "X-Client-IP: 10.0.0.5", "-x",
                                      "X-Authenticated-User: " + IcapBase64("Local://ana")});
  // A denial comes back as an encapsulated HTTP 302 response, so its Encapsulated line starts with
  // res-hdr rather than req-hdr.
  EXPECT_NE(denied.find("HTTP/1.0 302 Object moved"), std::string::npos) << denied;
  EXPECT_NE(denied.find("/cgi-bin/stop?CAT=["), std::string::npos) << denied;
  EXPECT_NE(denied.find("Encapsulated: res-hdr=0, res-body="), std::string::npos) << denied;
  std::string allowed =
      CIcapClient(m_inst.filterPort, {"-s", "reqmod", "-req", "http://ok.example.org/", "-v"});
  // An allowed request is echoed back as a request that carries an X-Attribute header.
  EXPECT_NE(allowed.find("X-Attribute: "), std::string::npos) << allowed;
  EXPECT_NE(allowed.find("GET http://ok.example.org/ HTTP/1.0"), std::string::npos) << allowed;
  std::string category = CIcapClient(
      m_inst.filterPort, {"-s", "reqmod_category", "-req", "http://games.example.com/", "-v"});
  // The reqmod_category service puts the URL's category into X-Attribute.
  EXPECT_NE(category.find("X-Attribute: games"), std::string::npos) << category;
  // Denied and allowed requests reach the request log once the stop flushes it.
  EXPECT_EQ(m_daemon.Stop(), 15);
  std::string log;
  CTempDir listing;
  // The log may span several request*.log files, and cat joins them into one file so that a single
  // search covers them all.
  system(("cat '" + m_inst.LogDir() + "'/request*.log > '" + listing.File("all") + "'").c_str());
  log = CTempDir::Read(listing.File("all"));
  EXPECT_NE(log.find("10.0.0.5 [-] [ana] "), std::string::npos) << log;
  EXPECT_NE(log.find("[http://adult.example.com/x] 0 0 0 [DenyAdult]"), std::string::npos) << log;
  EXPECT_NE(log.find("[http://ok.example.org/]"), std::string::npos) << log;
}

TEST_F(IcapPeer, CIcapClientResponsesPassOrAreReplaced) {
  KLV_NEED_PROGRAMS("c-icap-client");
  StartDaemon();
  CTempDir dir;
  std::string fine = dir.Write("fine.html", "<html><body>a calm page about gardens</body></html>");
  std::string bad = dir.Write("bad.html", "<html><body>porn porn xxx porn</body></html>");
  std::string passed =
      CIcapClient(m_inst.filterPort, {"-s", "respmod", "-resp", "http://x.test/p.html", "-f", fine,
                                      "-rhx", "Content-Type: text/html", "-v"});
  // 204 tells the client to keep its own response, so the calm page passes unchanged.
  EXPECT_NE(passed.find("ICAP/1.0 204 No Content"), std::string::npos) << passed;
  std::string replaced =
      CIcapClient(m_inst.filterPort, {"-s", "respmod", "-resp", "http://x.test/p.html", "-f", bad,
                                      "-rhx", "Content-Type: text/html", "-v"});
  EXPECT_NE(replaced.find("/cgi-bin/stop?CAT=["), std::string::npos) << replaced;
}

TEST_F(IcapPeer, IcapOnlyEchoesEveryRequestAndPassesEveryResponse) {
  KLV_NEED_PROGRAMS("c-icap-client");
  StartDaemon({"-icap_only"});
  std::string echoed =
      CIcapClient(m_inst.filterPort, {"-s", "reqmod", "-req", "http://adult.example.com/x", "-v"});
  // X-Attribute is present but empty, since the line ends right after the colon and space.
  EXPECT_NE(echoed.find("X-Attribute: \n"), std::string::npos) << echoed;
  // The denial's status line (the client's own lines name the port, which may hold "302").
  EXPECT_EQ(echoed.find("HTTP/1.0 302 Object moved"), std::string::npos) << echoed;
  CTempDir dir;
  std::string bad = dir.Write("bad.html", "<html><body>porn porn xxx porn</body></html>");
  std::string passed =
      CIcapClient(m_inst.filterPort, {"-s", "respmod", "-resp", "http://x.test/p.html", "-f", bad,
                                      "-rhx", "Content-Type: text/html", "-v"});
  EXPECT_NE(passed.find("ICAP/1.0 204 No Content"), std::string::npos) << passed;
}

TEST_F(IcapPeer, Icap095OverARawSocket) {
  StartDaemon({"-proto", "ICAP095"});
  // Each 0.95 message is HTTP-framed: a POST to /respmod whose preview= value is the body length,
  // followed by the embedded request, response head and body, with no Encapsulated offsets.
  std::string req = "GET http://x.test/p.html HTTP/1.1\r\nHost: x.test\r\n\r\n";
  auto message = [&](const std::string &body) {
    return "POST /respmod?preview=" + std::to_string(body.size()) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Client-IP: 10.0.0.9\r\n\r\n" + req +
           "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  int fd = IcapConnect(m_inst.filterPort);
  ASSERT_GE(fd, 0);
  // The calm body is answered with a single status line.
  EXPECT_EQ(IcapRoundTrip(fd, message("<html>a calm page</html>")),
            "HTTP/1.1 204 Not Modified\r\n");
  close(fd);
  fd = IcapConnect(m_inst.filterPort);
  IcapSend(fd, message("<html><body>porn porn xxx porn</body></html>"));
  // Reading stops at "</body>" or at a quote closing an attribute, whichever comes first, so the
  // stop link can be checked without waiting for the whole page; the wait is bounded at 10000 ms.
  std::string answer = ReadUntil(
      fd,
      [](const std::string &b) {
        return b.find("</body>") != std::string::npos || b.find("\">") != std::string::npos;
      },
      10000);
  close(fd);
  EXPECT_NE(answer.find("/cgi-bin/stop?CAT=["), std::string::npos) << answer;
}

// The daemon's workers serve every request of a connection written at once, in order,
// and put together one whose bytes come in two writes.
TEST_F(IcapPeer, PipelinedRequestsAreAnsweredInOrder) {
  StartDaemon();
  // null-body equals the head's length, so the encapsulated head runs to the end of the message
  // and nothing follows it.
  auto reqmod = [](const std::string &host) {
    std::string head = "GET http://" + host + "/ HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    return "REQMOD icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: 127.0.0.1\r\nEncapsulated: "
           "req-hdr=0, null-body=" +
           std::to_string(head.size()) + "\r\n\r\n" + head;
  };
  // Returns a predicate that is true once an answer holds "Host: <host>" followed by a blank line,
  // which is the end of that request's echoed head.
  auto answered = [](const std::string &host) {
    return [host](const std::string &b) {
      return b.find("Host: " + host + "\r\n\r\n") != std::string::npos;
    };
  };
  const std::string options = "OPTIONS icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: x\r\n\r\n";
  const struct {
    const char *what;
    std::vector<std::string> writes;
    std::vector<std::string> order;  // what the answers hold, in their order
  } kCases[] = {
      {"three requests in one write",
       {reqmod("one.example.org") + reqmod("two.example.org") + reqmod("three.example.org")},
       {"Host: one.example.org", "Host: two.example.org", "Host: three.example.org"}},
      {"OPTIONS and a request in one write",
       {options + reqmod("after.example.org")},
       {"Methods: REQMOD, OPTIONS", "Host: after.example.org"}},
      {"a request in two writes, the next one behind it",
       {reqmod("split.example.org").substr(0, 40),
        reqmod("split.example.org").substr(40) + reqmod("next.example.org")},
       {"Host: split.example.org", "Host: next.example.org"}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    int fd = IcapConnect(m_inst.filterPort);
    ASSERT_GE(fd, 0);
    for (const std::string &w : c.writes) ASSERT_TRUE(IcapSend(fd, w));
    // substr(6) drops "Host: ", which is why every case must end with a Host part. For example,
    // "Host: next.example.org" gives "next.example.org" for the predicate.
    const std::string last = c.order.back().substr(6);
    std::string answers = ReadUntil(fd, answered(last), klvtest::kLoadedMachineMs);
    close(fd);
    // at moves past each match, so the parts must appear in the order listed; answers that come
    // back swapped fail the test.
    size_t at = 0;
    for (const std::string &part : c.order) {
      size_t found = answers.find(part, at);
      ASSERT_NE(found, std::string::npos) << part << "\n" << answers;
      at = found + part.size();
    }
  }
}

// Over TCP to the daemon: a 20,000-byte cookie is answered, a head past the cap is
// refused with 400, which arrives before the connection closes.
TEST_F(IcapPeer, LargeHeadsAreAnsweredAndHeadsPastTheCapRefused) {
  StartDaemon();
  auto reqmod = [](size_t cookie) {
    std::string head = "GET http://ok.example.org/ HTTP/1.1\r\nHost: ok.example.org\r\nCookie: " +
                       std::string(cookie, 'c') + "\r\n\r\n";
    return "REQMOD icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: 127.0.0.1\r\nEncapsulated: "
           "req-hdr=0, null-body=" +
           std::to_string(head.size()) + "\r\n\r\n" + head;
  };
  int fd = IcapConnect(m_inst.filterPort);
  ASSERT_GE(fd, 0);
  std::string answer = IcapRoundTrip(fd, reqmod(20000));
  EXPECT_EQ(answer.compare(0, 16, "ICAP/1.0 200 OK\r"), 0) << answer.substr(0, 200);
  EXPECT_NE(answer.find(std::string(20000, 'c') + "\r\n\r\n"), std::string::npos);
  // A 300000-byte cookie is larger than 256 KB (262144 bytes), so this head crosses the cap the
  // log line names.
  IcapSend(fd, reqmod(300000));
  bool closed = false;
  // The predicate never accepts, so ReadUntil reads until the peer closes or the time runs out,
  // and closed tells which of the two happened.
  std::string refused = ReadUntil(
      fd, [](const std::string &) { return false; }, klvtest::kLoadedMachineMs, &closed);
  close(fd);
  EXPECT_TRUE(closed);
  EXPECT_EQ(refused.compare(0, 26, "ICAP/1.0 400 Bad Request\r\n"), 0) << refused;
  EXPECT_TRUE(m_daemon.WaitForLog("header_read_client: client headers exceeds 256 KB"));
}

TEST_F(IcapPeer, GarbageClosesOnlyItsOwnConnection) {
  StartDaemon();
  int good = IcapConnect(m_inst.filterPort);
  int bad = IcapConnect(m_inst.filterPort);
  ASSERT_GE(good, 0);
  ASSERT_GE(bad, 0);
  // The length 16 is given explicitly because the literal holds a zero byte, where a plain
  // char-pointer constructor would stop. The count is 5 escaped bytes, 7 letters and 4 line-end
  // bytes.
  IcapSend(bad, std::string("\x16\x03\x01\x02\x00garbage\r\n\r\n", 16));
  EXPECT_TRUE(PeerCloses(bad));
  close(bad);
  // The good connection was opened before the garbage was sent and still gets a full OPTIONS
  // answer, so only the bad connection was closed.
  std::string answer =
      IcapRoundTrip(good, "OPTIONS icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(IcapAnswerComplete(answer)) << answer;
  close(good);
}

}  // namespace
