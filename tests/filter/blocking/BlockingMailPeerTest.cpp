// The blocking notice mail against real SMTP peers on 127.0.0.1: Debian's aiosmtpd, and a
// small scripted server that records every command and can refuse the greeting or RCPT.
#include "filter/blocking/BlockingMail.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "filter/blocking/Blockings.h"
#include "filter/rules/Request.h"
#include "foundation/system/Clock.h"
#include "tests/support/LocalPeer.h"
#include "tests/support/SmtpPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

// Uses the absolute interpreter path when it is executable and otherwise the bare name, so both
// test servers start from the same choice.
const char *Python() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Each search resumes one character after the previous match, so overlapping matches count: "aa"
// occurs twice in "aaa".
int Count(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// aiosmtpd with its printing handler.
class SmtpServer {
 public:
  // m_dir is declared before m_port and m_out, so it is built first, which m_out's call to
  // m_dir.File needs. Ready holds only if a port was found, the process started and WaitForPort
  // succeeded, checked in that order.
  SmtpServer()
      : m_port(static_cast<unsigned short>(FreeLoopbackPort())), m_out(m_dir.File("smtp.out")) {
    // "-u" keeps Python's output unbuffered, so each printed message reaches the file that
    // WaitMessages rereads while the server runs.
    m_ready = m_port != 0 &&
              m_proc.Start({Python(), "-u", "-m", "aiosmtpd", "-n", "-l",
                            "127.0.0.1:" + std::to_string(m_port)},
                           m_out) &&
              m_proc.WaitForPort(m_port);
  }
  bool Ready() const { return m_ready; }
  unsigned short Port() const { return m_port; }
  std::string Output() const { return CTempDir::Read(m_out); }
  // Waits until n messages have been printed.
  bool WaitMessages(int n) const {
    // Rereads the whole output on every poll and counts end-of-message markers, so n is a total
    // over the server's life, not the number of messages since the last call.
    return klvtest::WaitUntil([&] { return Count(Output(), "------------ END MESSAGE") >= n; });
  }

 private:
  CTempDir m_dir;
  unsigned short m_port;
  std::string m_out;
  CLocalPeer m_proc;
  bool m_ready = false;
};

// A scripted server for one connection. Modes: "accept", "greet554", "rcpt550". It logs
// "CMD <line>" for every command, "DATA <line>" for every message line and "CLOSED" once
// the client has closed the connection.
const char kScript[] = R"PY(
import os, socket, sys
mode, portfile, logname = sys.argv[1], sys.argv[2], sys.argv[3]
log = open(logname, 'w', buffering=1)
s = socket.socket()
s.bind(('127.0.0.1', 0))
s.listen(1)
s.settimeout(30)
open(portfile + '.tmp', 'w').write(str(s.getsockname()[1]))
os.rename(portfile + '.tmp', portfile)
c, _ = s.accept()
c.settimeout(30)
f = c.makefile('rb')
def reply(t):
    c.sendall(t.encode() + b'\r\n')
reply('554 go away' if mode == 'greet554' else '220 ready')
indata = False
while True:
    line = f.readline()
    if not line:
        break
    line = line.decode('latin-1').rstrip('\r\n')
    if indata:
        if line == '.':
            indata = False
            log.write('END-DATA\n')
            reply('250 queued')
        else:
            log.write('DATA ' + line + '\n')
        continue
    log.write('CMD ' + line + '\n')
    verb = line.split(' ')[0].split(':')[0].upper()
    if mode == 'greet554':
        continue
    if verb == 'RCPT' and mode == 'rcpt550':
        reply('550 no such user')
    elif verb == 'DATA':
        reply('354 go ahead')
        indata = True
    elif verb == 'QUIT':
        reply('221 bye')
    else:
        reply('250 ok')
log.write('CLOSED\n')
)PY";

// The script binds port 0 and publishes the port by writing a temporary file and renaming it, so a
// reader never sees a partly written number. If the start or the wait fails, m_port stays 0, which
// every test checks first.
class ScriptedServer {
 public:
  explicit ScriptedServer(const char *mode)
      : m_portFile(m_dir.File("port")), m_log(m_dir.File("log")) {
    std::string text;
    // The wait lambda keeps each read in text, so the port is parsed from the same read that ended
    // the wait.
    if (m_proc.Start({Python(), "-u", "-c", kScript, mode, m_portFile, m_log},
                     m_dir.File("stderr")) &&
        klvtest::WaitUntil([&] { return !(text = CTempDir::Read(m_portFile)).empty(); }))
      m_port = static_cast<unsigned short>(std::stoi(text));
  }
  unsigned short Port() const { return m_port; }
  // The log once the client has closed the connection.
  std::string Log() const {
    // Waits for the script's final "CLOSED" line and then reads once more; if that line never
    // comes, the partial log is returned and the caller's comparison shows it.
    klvtest::WaitUntil([&] { return CTempDir::Read(m_log).find("CLOSED") != std::string::npos; });
    return CTempDir::Read(m_log);
  }

 private:
  CTempDir m_dir;
  std::string m_portFile, m_log;
  CLocalPeer m_proc;
  unsigned short m_port = 0;
};

// A failed ASSERT here returns only from Configure, not from the calling test. The port is a
// process-wide global, so each test sets it anew.
void Configure(CBlockingConfig &cfg, unsigned short port) {
  ASSERT_TRUE(cfg.SetMailServer("127.0.0.1"));
  ASSERT_TRUE(cfg.SetMailAddress("admin@example.org"));
  klv::filter::g_usBlockingMailPort = port;
}

// A user name carrying CR LF pairs, a lone dot line and a whole second SMTP transaction. The tests
// expect every CR and LF to be dropped, so all of it lands on one body line.
const char kInjected[] =
    "bob\r\n.\r\nMAIL FROM:<evil@example.org>\r\nRCPT TO:<victim@example.org>\r\nDATA\r\n"
    "Subject: injected\r\n\r\nspam\r\n.\r\n";

}  // namespace

// Three distinct URLs one second apart fall inside the 60-second window and reach the limit of 3.
// With send_mail on, the third denial sends one notice to the configured address.
TEST(BlockingMailPeer, OneMessageArrivesAtARealServer) {
  SmtpServer smtp;
  ASSERT_TRUE(smtp.Ready());
  CBlockingConfig cfg;
  Configure(cfg, smtp.Port());

  // Three denied URLs for bob with send_mail on: the blocker sends the notice.
  cfg.SetBlockingType(1);
  cfg.SetControlTime(60);
  cfg.SetMaxBlockings(3);
  cfg.SetBlockingTime(300);
  cfg.SetSendMail(true);
  CBlockings blocker;
  blocker.Reset(&cfg);
  // Denials are one second apart on a fixed clock, because two denials in the same second count
  // once.
  KlvSetClock(1700000000);
  for (const char *url : {"http://a/", "http://b/", "http://c/"}) {
    CRequest r(url, "bob", "10.0.0.1", nullptr, 0);
    blocker.Add(r);
    KlvAdvanceClock(1);
  }
  KlvResetClock();
  ASSERT_TRUE(smtp.WaitMessages(1)) << smtp.Output();
  std::string out = smtp.Output();
  EXPECT_EQ(Count(out, "MESSAGE FOLLOWS"), 1) << out;
  EXPECT_NE(
      out.find("Subject: KELVANE Blocking\nFrom: <admin@example.org>\nTo: <admin@example.org>\n"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("\n\nbob blocked.\n"), std::string::npos) << out;
}

TEST(BlockingMailPeer, InjectedLineBreaksStayInTheBody) {
  SmtpServer smtp;
  ASSERT_TRUE(smtp.Ready());
  CBlockingConfig cfg;
  Configure(cfg, smtp.Port());
  SendBlockingMail(kInjected, &cfg);
  SendBlockingMail(".hidden", &cfg);
  ASSERT_TRUE(smtp.WaitMessages(2)) << smtp.Output();
  std::string out = smtp.Output();
  EXPECT_EQ(Count(out, "MESSAGE FOLLOWS"), 2) << out;
  // If the CR LF pairs survived, the injected MAIL FROM would stand right before a "To:" line, or
  // "Subject: injected" would start a line.
  EXPECT_EQ(out.find("evil@example.org>\nTo:"), std::string::npos) << out;
  EXPECT_EQ(out.find("\nSubject: injected"), std::string::npos) << out;
  // The body is the user text with CR and LF removed and " blocked." appended, the same form as
  // "bob blocked." in the first test.
  EXPECT_NE(out.find("\nbob.MAIL FROM:<evil@example.org>RCPT TO:<victim@example.org>DATASubject: "
                     "injectedspam. blocked.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n.hidden blocked.\n"), std::string::npos) << out;  // dot-stuffed on the wire
}

// Pins the exact commands, their casing and order, and the message lines as received. The bare
// "DATA " entry is the blank line between the headers and the body.
TEST(BlockingMailPeer, DialogueCommandsInOrder) {
  ScriptedServer server("accept");
  ASSERT_NE(server.Port(), 0);
  CBlockingConfig cfg;
  Configure(cfg, server.Port());
  SendBlockingMail(kInjected, &cfg);
  std::string log = server.Log();
  EXPECT_EQ(log,
            "CMD Helo KELVANE\n"
            "CMD Mail from: <admin@example.org>\n"
            "CMD Rcpt to: <admin@example.org>\n"
            "CMD Data\n"
            "DATA Subject: KELVANE Blocking\n"
            "DATA From: <admin@example.org>\n"
            "DATA To: <admin@example.org>\n"
            "DATA \n"
            "DATA bob.MAIL FROM:<evil@example.org>RCPT TO:<victim@example.org>DATASubject: "
            "injectedspam. blocked.\n"
            "END-DATA\n"
            "CMD Quit\n"
            "CLOSED\n");
}

// After a 554 greeting the client sends no command at all. After a 550 to RCPT it sends neither
// Data nor Quit before closing.
TEST(BlockingMailPeer, RefusalsStopTheDialogue) {
  struct Case {
    const char *mode;
    const char *log;
  } cases[] = {
      {"greet554", "CLOSED\n"},
      {"rcpt550",
       "CMD Helo KELVANE\nCMD Mail from: <admin@example.org>\nCMD Rcpt to: <admin@example.org>\n"
       "CLOSED\n"},
  };
  for (const auto &c : cases) {
    ScriptedServer server(c.mode);
    ASSERT_NE(server.Port(), 0);
    CBlockingConfig cfg;
    Configure(cfg, server.Port());
    SendBlockingMail("bob", &cfg);
    EXPECT_EQ(server.Log(), c.log) << c.mode;
  }
}

TEST(BlockingMailPeer, NoConnectionWithoutServerOrAddress) {
  // A listening socket on an ephemeral loopback port becomes the mail port, so any connection
  // attempt would wait in its accept queue.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
  ASSERT_EQ(listen(s, 5), 0);
  socklen_t len = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  klv::filter::g_usBlockingMailPort = ntohs(a.sin_port);

  CBlockingConfig noAddress, noServer;
  noAddress.SetMailServer("127.0.0.1");
  noServer.SetMailAddress("admin@example.org");
  SendBlockingMail("bob", &noAddress);
  SendBlockingMail("bob", &noServer);
  // A zero timeout checks the queue at once; POLLIN would be set if either call had connected.
  pollfd p{s, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);  // no connection is waiting
  close(s);
}

// An address beyond ASCII reaches its mailbox only in UTF-8 under SMTPUTF8; a server that
// does not offer it gets no mail rather than another address, and an ASCII address goes
// to either.
TEST(BlockingMailPeer, NonAsciiAddressesGoInUtf8UnderSmtpUtf8) {
  // In the first case the stored byte 0xE9 goes out as 0xC3 0xA9 in MAIL FROM and in RCPT TO. In
  // the second case the server records no transaction before the close.
  struct Case {
    bool offersSmtpUtf8;
    const char *stored;  // ISO-8859-1, as the page stores it
    const char *record;
  } cases[] = {
      {true, "jos\xe9@example.org",
       "MAIL FROM jos\xc3\xa9@example.org\nRCPT TO jos\xc3\xa9@example.org\nEND\nCLOSED\n"},
      {false, "jos\xe9@example.org", "CLOSED\n"},
      {false, "admin@example.org",
       "MAIL FROM admin@example.org\nRCPT TO admin@example.org\nEND\nCLOSED\n"},
  };
  for (const Case &c : cases) {
    CSmtpPeer smtp(c.offersSmtpUtf8);
    ASSERT_TRUE(smtp.Ready());
    CBlockingConfig cfg;
    Configure(cfg, smtp.Port());
    ASSERT_TRUE(cfg.SetMailAddress(c.stored));
    SendBlockingMail("bob", &cfg);
    ASSERT_TRUE(smtp.WaitClosed(1)) << smtp.Record();
    EXPECT_EQ(smtp.Record(), c.record) << c.stored << " " << c.offersSmtpUtf8;
  }
}
